// The folders and files a mount shows: a tree of nodes, each with its inode
// number, built once from the list of files with their places and never
// changed, so that every request reads it without a lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Node k has the inode number k + 1: the root, node 0, is FUSE's inode 1.
constexpr uint32_t kRootNode = 0;
constexpr uint32_t kNoNode = UINT32_MAX;

struct PlacedFile {
    std::vector<std::string> folders;  // from the top, each a valid name
    std::string name;
    uint32_t content;  // what the file holds, by the caller's numbering
};

struct MountNode {
    uint32_t parent;
    uint32_t nameOffset;  // in MountTree::names
    uint32_t nameLength;
    bool isFolder;
    // A folder: its children at children[first, first + count), sorted by
    // name. A file: first is its content and count is 0.
    uint32_t first;
    uint32_t count;
    uint32_t subfolders;  // a folder's: for its link count
};

struct MountTree {
    std::vector<MountNode> nodes;
    std::vector<uint32_t> children;
    std::string names;
};

// A name a folder can hold: not empty, not "." or "..", no '/' or NUL.
bool IsValidName(std::string_view name);

// Builds the tree. False, with the reason in *error, when a name is not
// valid, two files have the same path, or a file has the path of a folder.
bool BuildMountTree(const std::vector<PlacedFile> &files, MountTree *tree, std::string *error);

inline std::string_view NodeName(const MountTree &tree, uint32_t node)
{
    const MountNode &n = tree.nodes[node];
    return std::string_view(tree.names).substr(n.nameOffset, n.nameLength);
}

// The child of the folder with that name, or kNoNode.
uint32_t FindChild(const MountTree &tree, uint32_t folder, std::string_view name);

// The node's path from the root, '/' between the names ("" for the root).
std::string NodePath(const MountTree &tree, uint32_t node);
