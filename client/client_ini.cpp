/*
 * Parses an INI file whole into a tree, then looks up each setting with its fallback, so a parse
 * failure never yields a partly filled configuration.
 */
#include "client/client_ini.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "client/py_password.h"
#include "client/server_endpoints.h"

namespace {

namespace pt = boost::property_tree;

pt::iptree ReadIni(const std::string& path) {
    if (!std::filesystem::exists(std::filesystem::status(path))) throw std::runtime_error("can't found " + path + "!");
    pt::iptree tree;
    try {
        // A key repeated within one section also fails here, and as iptree ignores case, "Port"
        // and "port" count as a repeat.
        pt::read_ini(path, tree);
    } catch (const pt::ini_parser_error& e) {
        throw std::runtime_error("parse " + path + " error:" + e.what());
    }
    return tree;
}

}  // namespace

VRClientConfig LoadClientIni(const std::string& path) {
    const pt::iptree ini = ReadIni(path);
    VRClientConfig config;
    config.user = ini.get<std::string>("user", "");
    config.password = util::DecodePasswordHexEx(ini.get<std::string>("password", ""));
    // The fallback covers a missing key only: a bare "ip=" line gives an empty host.
    config.host = ini.get<std::string>("ip", vrq_default_server_host);
    config.port = ini.get<int32_t>("port", 443);
    config.home = ini.get<std::string>("home", ".");
    // The dot steps into a section: "proxy.ip" is ip under [proxy], distinct from the top-level
    // ip.
    config.proxy_host = ini.get<std::string>("proxy.ip", "");
    config.proxy_port = ini.get<int32_t>("proxy.port", 0);
    config.proxy_user = ini.get<std::string>("proxy.user", "");
    config.proxy_password = ini.get<std::string>("proxy.password", "");
    config.heartbeat = ini.get<int32_t>("heartbeat", 60);
    return config;
}
