// Character data, attributes and elements.
#include "documents/dom/dom_node.h"
#include "documents/dom/entity_table.h"

#include <utility>

namespace HtmlParser {

// ---- TCharacterData -------------------------------------------------------------

TCharacterData::TCharacterData(TDocument* owner, std::wstring data) : TNode(owner, std::wstring(), std::wstring(), false) {
    // The base gets empty names, because text, CDATA and comment nodes answer GetNodeName() with
    // fixed ones.
    NodeValue = std::move(data);
}

// An offset equal to the length is valid and means the end: for "abc", 3 passes and 4 throws. A
// count that runs past the end is let through, because the string calls clip it.
void TCharacterData::CheckOffset(std::int32_t offset, std::int32_t count) const {
    if (offset < 0 || static_cast<std::size_t>(offset) > NodeValue.size() || count < 0)
        throwDomException(INDEX_SIZE_ERR);
}

std::wstring TCharacterData::substringData(std::int32_t offset, std::int32_t count) const {
    CheckOffset(offset, count);
    // Clipped at the end: offset 2 and count 10 on "abcd" give "cd".
    return NodeValue.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
}

// insertData and deleteData come here too: a count of 0 inserts, an empty arg deletes. Offset 1,
// count 2 and "X" turn "abcd" into "aXd".
void TCharacterData::replaceData(std::int32_t offset, std::int32_t count, const std::wstring& arg) {
    CheckOffset(offset, count);
    NodeValue.replace(static_cast<std::size_t>(offset), static_cast<std::size_t>(count), arg);
}

// Splitting "abcd" at 1 keeps "a" here and returns "bcd". With a parent, the parent's list owns
// the returned node; without one, the caller does.
TTextNode* TTextNode::splitText(std::int32_t offset) {
    CheckOffset(offset, 0);
    TTextNode* rest = OwnerDocument->createTextNode(NodeValue.substr(static_cast<std::size_t>(offset)));
    NodeValue.resize(static_cast<std::size_t>(offset));
    if (ParentNode != nullptr) {
        try {
            // For a last child the sibling is null, which makes insertBefore append.
            ParentNode->insertBefore(rest, GetNextSibling());
        } catch (...) {
            // No list took the new node, so it has to be freed here.
            TNode::Destroy(rest);
            throw;
        }
    }
    return rest;
}

// ---- TAttr ------------------------------------------------------------------------

bool TAttr::CanInsert(const TNode* node) const {
    // Just text (3) and entity references (5), the parts a value is built from.
    int t = node->GetNodeType();
    return t == 3 || t == 5;
}

// An attribute outside an element has a null ParentNode, and the cast passes the null on.
TElement* TAttr::GetOwnerElement() const { return dynamic_cast<TElement*>(ParentNode); }

// Builds the whole value on each call, so keep the result when it is needed in a loop.
std::int32_t TAttr::GetLength() const { return static_cast<std::int32_t>(GetNodeValue().size()); }

// Texts as they are; a reference as its character, or as written when the
// entity table does not know it.
std::wstring TAttr::GetNodeValue() const {
    std::wstring v;
    for (TNode* c : ChildNodes) {
        // The cast also matches CDATA sections, which derive from TTextNode; a test for type 3
        // would drop their text.
        if (dynamic_cast<TTextNode*>(c) != nullptr)
            v += c->NodeValue;
        else if (c->GetNodeType() == 5)
            v += ReferenceText(c->LocalName);
    }
    return v;
}

void TAttr::SetNodeValue(const std::wstring& value) {
    // Made before the old nodes go: value may refer to text inside one of them, and a failure here
    // leaves the old value in place.
    TTextNode* text = OwnerDocument->createTextNode(value);
    ChildNodes.Clear(true);
    text->ParentNode = this;
    ChildNodes.Add(text);
}

// ---- TElement -------------------------------------------------------------------

TElement::TElement(TDocument* owner, const std::wstring& namespaceURI, const std::wstring& name, bool split)
    : TNode(owner, namespaceURI, name, split) {
    // Each element has a map from the start, even when empty, so the methods below use Attributes
    // without a null test. The TNode destructor deletes it.
    Attributes = new TNamedNodeMap(this);
}

TElement::~TElement() = default;

bool TElement::CanInsert(const TNode* node) const {
    int t = node->GetNodeType();
    return t != 6 && t != 9 && t != 10 && t != 12;
}

TAttr* TElement::getAttributeNode(const std::wstring& name) const {
    // The cast relies on the map holding TAttr nodes only, so nothing else may be put into it.
    return static_cast<TAttr*>(Attributes->getNamedItem(name));
}

TAttr* TElement::getAttributeNodeNS(const std::wstring& namespaceURI, const std::wstring& localName) const {
    return static_cast<TAttr*>(Attributes->getNamedItemNS(namespaceURI, localName));
}

// A missing attribute and an empty one both give an empty string; hasAttribute() tells them apart.
std::wstring TElement::getAttribute(const std::wstring& name) const {
    TAttr* a = getAttributeNode(name);
    return a == nullptr ? std::wstring() : a->GetNodeValue();
}

std::wstring TElement::getAttributeNS(const std::wstring& namespaceURI, const std::wstring& localName) const {
    TAttr* a = getAttributeNodeNS(namespaceURI, localName);
    return a == nullptr ? std::wstring() : a->GetNodeValue();
}

// The map hands back the attribute it replaced, which no one else holds, so it is destroyed here.
// attr gets its parent only after the map took it; when the map refuses it, attr stays with the
// caller.
void TElement::PutAttribute(TAttr* attr, bool byNamespace) {
    TNode* old = byNamespace ? Attributes->setNamedItemNS(attr) : Attributes->setNamedItem(attr);
    if (old != nullptr) {
        old->ParentNode = nullptr;
        TNode::Destroy(old);
    }
    attr->ParentNode = this;
}

void TElement::setAttribute(const std::wstring& name, const std::wstring& value) {
    TAttr* attr = OwnerDocument->createAttribute(name);
    try {
        attr->SetNodeValue(value);
        PutAttribute(attr, false);
    } catch (...) {
        // The map refused the attribute or its value could not be set, so it still belongs to this
        // method.
        TNode::Destroy(attr);
        throw;
    }
}

void TElement::setAttributeNS(const std::wstring& namespaceURI, const std::wstring& qualifiedName,
                              const std::wstring& value) {
    TAttr* attr = OwnerDocument->createAttributeNS(namespaceURI, qualifiedName);
    try {
        attr->SetNodeValue(value);
        PutAttribute(attr, true);
    } catch (...) {
        TNode::Destroy(attr);
        throw;
    }
}

void TElement::setAttributeNode(TAttr* attr) {
    // An attribute with a parent is refused even when that parent is this element, so take it out
    // with removeAttributeNode() first.
    if (attr->ParentNode != nullptr) throwDomException(INUSE_ATTRIBUTE_ERR);
    PutAttribute(attr, false);
}

void TElement::setAttributeNodeNS(TAttr* attr) {
    if (attr->ParentNode != nullptr) throwDomException(INUSE_ATTRIBUTE_ERR);
    PutAttribute(attr, true);
}

// An unknown name raises NOT_FOUND_ERR in the map, before anything is destroyed.
void TElement::removeAttribute(const std::wstring& name) { TNode::Destroy(Attributes->removeNamedItem(name)); }

void TElement::removeAttributeNS(const std::wstring& namespaceURI, const std::wstring& localName) {
    TNode::Destroy(Attributes->removeNamedItemNS(namespaceURI, localName));
}

TAttr* TElement::removeAttributeNode(TAttr* attr) {
    // Searches for this very node, not for its name: another attribute of the same name does not
    // count. The caller owns the result.
    std::ptrdiff_t at = Attributes->IndexOf(attr);
    if (at < 0) throwDomException(NOT_FOUND_ERR);
    Attributes->RemoveAt(static_cast<std::size_t>(at));
    attr->ParentNode = nullptr;
    return attr;
}

// ---- TDocumentType ------------------------------------------------------------------

TDocumentType::TDocumentType(TDocument* owner, const std::wstring& name, const std::wstring& publicId,
                             const std::wstring& systemId)
    : TNode(owner, std::wstring(), name, false), PublicId(publicId), SystemId(systemId) {}

}  // namespace HtmlParser
