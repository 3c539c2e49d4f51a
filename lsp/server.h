// The language server's requests and notifications, one JSON-RPC message at a time: each
// message in, the messages to send back out (a response, published diagnostics).
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lsp/analysis.h"
#include "lsp/document.h"

namespace lsp {

using nlohmann::json;

class Server {
  public:
    std::vector<json> handle(const json &message);
    // After `exit`: the status to end with (0 when `shutdown` came first).
    bool exited() const { return exited_; }
    int exit_status() const { return shut_down_ ? 0 : 1; }

  private:
    struct Open {
        Document document;
        Analysis analysis;
    };
    json request(const std::string &method, const json &params);
    void notification(const std::string &method, const json &params, std::vector<json> &out);
    json publish(const std::string &uri);
    Open *find(const json &params);

    json initialize(const json &params);
    json hover(Open &, std::size_t offset);
    json definition(const std::string &uri, Open &, std::size_t offset);
    json references(const std::string &uri, Open &, std::size_t offset, bool declaration);
    json highlight(Open &, std::size_t offset);
    json prepare_rename(Open &, std::size_t offset);
    json rename(const std::string &uri, Open &, std::size_t offset, const std::string &to);
    json document_symbols(Open &);
    json workspace_symbols(const std::string &query);
    json completion(Open &, std::size_t offset);
    json signature_help(Open &, std::size_t offset);
    json semantic_tokens(Open &);

    std::map<std::string, Open> open_; // by URI
    std::string root_;                 // the workspace's directory, for prj/
    bool shut_down_ = false, exited_ = false;
};

// Where a file: URI points, and the URI of a path.
std::string path_of_uri(const std::string &uri);
std::string uri_of_path(const std::string &path);

} // namespace lsp
