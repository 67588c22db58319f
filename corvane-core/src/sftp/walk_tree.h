#pragma once

// What a remote walk has met, kept as names: each node holds its own name
// and its parent's index, so a deep tree costs each name once instead of a
// whole path per pending entry.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sftp {

// "/" between a path and a name, unless the path ends in one; a remote
// path that is empty takes the name alone (entry_path's rule).
inline void append_name(std::string& path, std::string_view name, bool remote) {
    if (!(remote && path.empty()) && !path.ends_with('/')) path += '/';
    path += name;
}

// The length `append_name` would give.
inline std::size_t joined_size(std::string_view path, std::string_view name, bool remote) {
    const bool slash = !(remote && path.empty()) && !path.ends_with('/');
    return path.size() + (slash ? 1 : 0) + name.size();
}

// The indices from the root (0) down to `at`: nodes name their parent by
// index (`parent`).
template <class Node>
std::vector<std::size_t> walked_chain(const std::vector<Node>& nodes, std::size_t at) {
    std::vector<std::size_t> chain;
    for (std::size_t i = at; i != 0; i = nodes[i].parent) chain.push_back(i);
    chain.push_back(0);
    return {chain.rbegin(), chain.rend()};
}

// The path of node `at`, node 0 being `root` itself.
template <class Node>
std::string walked_path(const std::vector<Node>& nodes, std::size_t at, std::string_view root,
                        bool remote) {
    std::string path(root);
    const auto chain = walked_chain(nodes, at);
    for (std::size_t k = 1; k < chain.size(); ++k) append_name(path, nodes[chain[k]].name, remote);
    return path;
}

}  // namespace corvane::sftp
