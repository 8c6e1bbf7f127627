// The node tree of a parsed HTML page, after DOM Level 2 Core: documents,
// elements (and processing instructions), attributes, text, comments, CDATA
// sections, entity references and document types, with their owning child
// lists and attribute maps, the tree operations and the document as node
// factory. Text is wide (wchar_t); names compare exactly.
//
// Ownership: a node list owns its nodes, so a node owns its children and an
// element its attribute map; a document owns its document type and tree.
// Removing a node from a list hands it to the caller. Destroying a node,
// normalizing, searching by id and copying walk the tree with explicit
// stacks, so a tree of any depth is safe.
//
// Failures raise DOM exceptions (dom_exception.h). A tree and its document
// belong to one thread at a time; different threads may use different
// documents at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "documents/dom/dom_exception.h"
#include "runtime/vrq_api.h"

namespace HtmlParser {

class TNode;
class TDocument;
class TDocumentType;
class TElement;
class TAttr;
class TTextNode;
class TComment;
class TCDATASection;
class TEntityReference;

// An ordered list of nodes that owns them, with the node that holds it.
class TNodeList {
public:
    VRQ_INLINE_API explicit TNodeList(TNode* owner) : Owner(owner) {}
    TNodeList(const TNodeList&) = delete;
    TNodeList& operator=(const TNodeList&) = delete;
    virtual ~TNodeList();

    TNode* Owner;

    std::size_t size() const { return Items.size(); }
    bool empty() const { return Items.empty(); }
    TNode* operator[](std::size_t i) const { return Items[i]; }
    TNode* item(std::size_t i) const { return i < Items.size() ? Items[i] : nullptr; }
    auto begin() const { return Items.begin(); }
    auto end() const { return Items.end(); }

    // Index of the first occurrence of node, or -1.
    std::ptrdiff_t IndexOf(const TNode* node) const;
    // Takes out the first occurrence (not destroyed); nothing when absent.
    void Remove(TNode* node);
    // Destroys every node first when destroy is set, then empties the list.
    void Clear(bool destroy);

    void Add(TNode* node) { Items.push_back(node); }
    void Insert(std::size_t at, TNode* node) { Items.insert(Items.begin() + static_cast<std::ptrdiff_t>(at), node); }
    void RemoveAt(std::size_t at) { Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(at)); }
    // Hands every node over to out (appended) and empties the list.
    void MoveAllTo(std::vector<TNode*>& out);
    std::vector<TNode*>& Raw() { return Items; }

protected:
    std::vector<TNode*> Items;
};

// The attribute map of an element. Items keep the order they were added in.
class TNamedNodeMap : public TNodeList {
public:
    using TNodeList::TNodeList;

    TNode* getNamedItem(const std::wstring& name) const;
    TNode* getNamedItemNS(const std::wstring& namespaceURI, const std::wstring& localName) const;
    // Puts node in the map in place of the item of the same name, which is
    // returned (not destroyed), or null.
    TNode* setNamedItem(TNode* node);
    TNode* setNamedItemNS(TNode* node);
    TNode* removeNamedItem(const std::wstring& name);
    TNode* removeNamedItemNS(const std::wstring& namespaceURI, const std::wstring& localName);

private:
    TNode* SetItem(TNode* node, std::ptrdiff_t replaced);
    TNode* RemoveItem(std::ptrdiff_t at);
};

class TNode {
public:
    TNode(const TNode&) = delete;
    TNode& operator=(const TNode&) = delete;
    virtual ~TNode();

    TDocument* OwnerDocument;
    TNode* ParentNode = nullptr;
    std::int32_t NamespaceIndex = -1;
    std::wstring Prefix;
    std::wstring LocalName;
    std::wstring NodeValue;
    TNamedNodeMap* Attributes = nullptr;
    TNodeList ChildNodes;

    virtual std::wstring GetNodeName() const;
    virtual std::wstring GetNodeValue() const;
    virtual int GetNodeType() const = 0;
    VRQ_INLINE_API virtual TNode* GetParentNode() const { return ParentNode; }
    VRQ_INLINE_API virtual bool CanInsert(const TNode* node) const { return false; }
    virtual TNode* ExportNode(TDocument* target, bool deep);
    virtual void SetNodeValue(const std::wstring& value);
    virtual TNode* cloneNode(bool deep) = 0;

    TDocument* GetOwnerDocument() const { return OwnerDocument; }
    // Whether GetNodeName() equals name, without building the name.
    bool NameIs(const std::wstring& name) const;
    VRQ_INLINE_API TNode* GetFirstChild() const { return ChildNodes.empty() ? nullptr : ChildNodes[0]; }
    VRQ_INLINE_API TNode* GetLastChild() const {
        return ChildNodes.empty() ? nullptr : ChildNodes[ChildNodes.size() - 1];
    }
    TNode* GetPreviousSibling() const;
    TNode* GetNextSibling() const;
    VRQ_INLINE_API const std::wstring& GetLocalName() const { return LocalName; }
    const std::wstring& GetPrefix() const { return Prefix; }
    std::wstring GetNamespaceURI() const;
    void SetNamespaceURI(const std::wstring& uri);
    VRQ_INLINE_API void SetPrefix(const std::wstring& s) { Prefix = s; }
    VRQ_INLINE_API void SetLocalName(const std::wstring& s) { LocalName = s; }
    VRQ_INLINE_API bool hasChildNodes() const { return !ChildNodes.empty(); }
    VRQ_INLINE_API bool hasAttributes() const { return Attributes != nullptr && !Attributes->empty(); }
    bool ancestorOf(const TNode* node) const;
    static bool isSupported(const std::wstring& feature, const std::wstring& version);

    TNode* insertBefore(TNode* newChild, TNode* refChild);
    VRQ_INLINE_API TNode* appendChild(TNode* newChild) { return insertBefore(newChild, nullptr); }
    TNode* removeChild(TNode* oldChild);
    TNode* replaceChild(TNode* newChild, TNode* oldChild);
    void normalize();
    TNode* getElementById(const std::wstring& id);

    // Appends a deep clone of each child of source, in order; a clone that
    // belongs to another document than this node raises exception 4 (the
    // clones appended before stay).
    void CloneChildNodesFrom(TNode* source);

    // Destroys node and everything it owns without recursion.
    static void Destroy(TNode* node);

protected:
    TNode(TDocument* ownerDocument, const std::wstring& namespaceURI, const std::wstring& qualifiedName,
          bool splitPrefix);

    // The single node a copy starts from: made by target, or for a clone
    // (target null) by the node's own document.
    virtual TNode* CopyNode(TDocument* target) = 0;
    // Whether a copy takes the children along (deep says what the caller
    // asked for).
    virtual bool CopiesChildren(bool deep) const { return false; }

private:
    friend class TNodeCopier;
    friend class TDocument;
};

class TCharacterData : public TNode {
public:
    VRQ_INLINE_API std::int32_t GetLength() const { return static_cast<std::int32_t>(NodeValue.size()); }
    const std::wstring& GetData() const { return NodeValue; }
    std::wstring substringData(std::int32_t offset, std::int32_t count) const;
    VRQ_INLINE_API void appendData(const std::wstring& arg) { NodeValue += arg; }
    VRQ_INLINE_API void insertData(std::int32_t offset, const std::wstring& arg) { replaceData(offset, 0, arg); }
    VRQ_INLINE_API void deleteData(std::int32_t offset, std::int32_t count) {
        replaceData(offset, count, std::wstring());
    }
    void replaceData(std::int32_t offset, std::int32_t count, const std::wstring& arg);
    VRQ_INLINE_API void SetNodeValue(const std::wstring& value) override { NodeValue = value; }

protected:
    TCharacterData(TDocument* owner, std::wstring data);
    void CheckOffset(std::int32_t offset, std::int32_t count) const;
};

class TTextNode : public TCharacterData {
public:
    VRQ_INLINE_API std::wstring GetNodeName() const override { return L"#text"; }
    VRQ_INLINE_API int GetNodeType() const override { return 3; }
    TNode* cloneNode(bool deep) override;
    TNode* ExportNode(TDocument* target, bool deep) override;
    TTextNode* splitText(std::int32_t offset);

protected:
    friend class TDocument;
    VRQ_INLINE_API TTextNode(TDocument* owner, std::wstring data) : TCharacterData(owner, std::move(data)) {}
    TNode* CopyNode(TDocument* target) override;
};

class TCDATASection : public TTextNode {
public:
    VRQ_INLINE_API std::wstring GetNodeName() const override { return L"#cdata-section"; }
    VRQ_INLINE_API int GetNodeType() const override { return 4; }

protected:
    friend class TDocument;
    VRQ_INLINE_API TCDATASection(TDocument* owner, const std::wstring& data) : TTextNode(owner, data) {}
    TNode* CopyNode(TDocument* target) override;
};

class TComment : public TCharacterData {
public:
    VRQ_INLINE_API std::wstring GetNodeName() const override { return L"#comment"; }
    VRQ_INLINE_API int GetNodeType() const override { return 8; }
    TNode* cloneNode(bool deep) override;
    TNode* ExportNode(TDocument* target, bool deep) override;

protected:
    friend class TDocument;
    VRQ_INLINE_API TComment(TDocument* owner, std::wstring data) : TCharacterData(owner, std::move(data)) {}
    TNode* CopyNode(TDocument* target) override;
};

class TAttr : public TNode {
public:
    VRQ_INLINE_API int GetNodeType() const override { return 2; }
    VRQ_INLINE_API TNode* GetParentNode() const override { return nullptr; }
    bool CanInsert(const TNode* node) const override;
    std::wstring GetNodeValue() const override;
    // Drops the old value's nodes (they are destroyed) and holds value as
    // one text node.
    void SetNodeValue(const std::wstring& value) override;
    TNode* cloneNode(bool deep) override;
    TNode* ExportNode(TDocument* target, bool deep) override;

    TElement* GetOwnerElement() const;
    VRQ_INLINE_API bool GetSpecified() const { return true; }
    // The characters of GetNodeValue().
    std::int32_t GetLength() const;

protected:
    friend class TDocument;
    TAttr(TDocument* owner, const std::wstring& namespaceURI, const std::wstring& name, bool split)
        : TNode(owner, namespaceURI, name, split) {}
    TNode* CopyNode(TDocument* target) override;
    bool CopiesChildren(bool) const override { return true; }
};

class TElement : public TNode {
public:
    ~TElement() override;
    bool IsProcessingInstruction = false;

    VRQ_INLINE_API int GetNodeType() const override { return IsProcessingInstruction ? 7 : 1; }
    bool CanInsert(const TNode* node) const override;
    TNode* cloneNode(bool deep) override;
    TNode* ExportNode(TDocument* target, bool deep) override;

    std::wstring getAttribute(const std::wstring& name) const;
    std::wstring getAttributeNS(const std::wstring& namespaceURI, const std::wstring& localName) const;
    TAttr* getAttributeNode(const std::wstring& name) const;
    TAttr* getAttributeNodeNS(const std::wstring& namespaceURI, const std::wstring& localName) const;
    VRQ_INLINE_API bool hasAttribute(const std::wstring& name) const { return getAttributeNode(name) != nullptr; }
    VRQ_INLINE_API bool hasAttributeNS(const std::wstring& namespaceURI, const std::wstring& localName) const {
        return getAttributeNodeNS(namespaceURI, localName) != nullptr;
    }
    void setAttribute(const std::wstring& name, const std::wstring& value);
    void setAttributeNS(const std::wstring& namespaceURI, const std::wstring& qualifiedName, const std::wstring& value);
    void setAttributeNode(TAttr* attr);
    void setAttributeNodeNS(TAttr* attr);
    void removeAttribute(const std::wstring& name);
    void removeAttributeNS(const std::wstring& namespaceURI, const std::wstring& localName);
    TAttr* removeAttributeNode(TAttr* attr);

protected:
    friend class TDocument;
    TElement(TDocument* owner, const std::wstring& namespaceURI, const std::wstring& name, bool split);
    TNode* CopyNode(TDocument* target) override;
    bool CopiesChildren(bool deep) const override { return deep; }

private:
    void PutAttribute(TAttr* attr, bool byNamespace);
};

class TEntityReference : public TNode {
public:
    VRQ_INLINE_API int GetNodeType() const override { return 5; }
    TNode* cloneNode(bool deep) override;
    TNode* ExportNode(TDocument* target, bool deep) override;

protected:
    friend class TDocument;
    VRQ_INLINE_API TEntityReference(TDocument* owner, const std::wstring& name)
        : TNode(owner, std::wstring(), name, false) {}
    TNode* CopyNode(TDocument* target) override;
};

class TDocumentType : public TNode {
public:
    // A document type of owner (null: of no document yet).
    TDocumentType(TDocument* owner, const std::wstring& name, const std::wstring& publicId,
                  const std::wstring& systemId);
    std::wstring PublicId;
    std::wstring SystemId;

    VRQ_INLINE_API int GetNodeType() const override { return 10; }
    TNode* cloneNode(bool deep) override;
    const std::wstring& GetName() const { return LocalName; }
    const std::wstring& GetPublicId() const { return PublicId; }
    const std::wstring& GetSystemId() const { return SystemId; }

protected:
    TNode* CopyNode(TDocument* target) override;
};

class TDocument : public TNode {
public:
    // A document holding docType (may be null), which it now owns.
    explicit TDocument(TDocumentType* docType);
    ~TDocument() override;

    TDocumentType* DocType = nullptr;
    std::vector<std::wstring> NamespaceURIs;

    VRQ_INLINE_API std::wstring GetNodeName() const override { return L"#document"; }
    VRQ_INLINE_API int GetNodeType() const override { return 9; }
    bool CanInsert(const TNode* node) const override;
    TNode* cloneNode(bool deep) override;

    TElement* createElement(const std::wstring& tagName);
    TElement* createElementNS(const std::wstring& namespaceURI, const std::wstring& qualifiedName);
    TAttr* createAttribute(const std::wstring& name);
    TAttr* createAttributeNS(const std::wstring& namespaceURI, const std::wstring& qualifiedName);
    TTextNode* createTextNode(std::wstring data);
    TComment* createComment(std::wstring data);
    TCDATASection* createCDATASection(const std::wstring& data);
    TEntityReference* createEntityReference(const std::wstring& name);
    TDocumentType* createDocType(const std::wstring& name, const std::wstring& publicId, const std::wstring& systemId);

    TDocumentType* GetDocType() const { return DocType; }
    TElement* GetDocumentElement() const;
    void SetDocType(TDocumentType* docType);
    // Destroys the document type, forgets the namespace URIs and destroys
    // the children.
    void Clear();
    TNode* importNode(TNode* node, bool deep);

protected:
    TNode* CopyNode(TDocument* target) override;
};

}  // namespace HtmlParser
