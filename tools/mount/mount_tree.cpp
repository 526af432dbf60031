/*
 * Turns a flat list of placed files into a tree that is only read afterwards. BuildMountTree
 * appends nodes in input order, making folders as their names first appear, then a second pass
 * sorts each folder's children and lays them end to end in one shared array. FindChild's binary
 * search depends on that sorting. NodePath needs only the parent links, which are set when a node
 * is added, so error messages can use it while the tree is unfinished.
 */
#include "tools/mount/mount_tree.h"

#include <algorithm>
#include <unordered_map>

namespace {

struct Builder {
    MountTree *tree;
    // Each node's children while the tree grows, and a lookup by
    // (parent, name) to find folders already made.
    std::vector<std::vector<uint32_t>> children;
    std::unordered_map<std::string, uint32_t> byPath;

    uint32_t AddNode(uint32_t parent, const std::string &name, bool isFolder, uint32_t content)
    {
        const auto node = static_cast<uint32_t>(tree->nodes.size());
        // The offset is taken before the name is appended: with 5 bytes in names, this name starts
        // at 5.
        tree->nodes.push_back(MountNode{parent, static_cast<uint32_t>(tree->names.size()),
                                        static_cast<uint32_t>(name.size()), isFolder, content, 0, 0});
        tree->names += name;
        children.emplace_back();
        if (parent != kNoNode)
            children[parent].push_back(node);
        return node;
    }

    // The parent is all digits and a checked name has no '/', so two different pairs cannot give
    // one key: "a" in folder 3 is "3/a". Names must pass IsValidName first.
    static std::string Key(uint32_t parent, const std::string &name)
    {
        return std::to_string(parent) + '/' + name;
    }
};

}  // namespace

bool IsValidName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool BuildMountTree(const std::vector<PlacedFile> &files, MountTree *tree, std::string *error)
{
    *tree = MountTree{};
    Builder builder{tree, {}, {}};
    tree->nodes.reserve(files.size() + 1);
    builder.children.reserve(files.size() + 1);
    // The root has to be the first node added, as kRootNode is index 0.
    builder.AddNode(kNoNode, "", true, 0);
    // Neighbouring files mostly share their folder: it is looked up once.
    const std::vector<std::string> *lastFolders = nullptr;
    uint32_t lastFolder = kRootNode;
    for (const PlacedFile &file : files) {
        uint32_t folder = kRootNode;
        // The pointer refers into files, which stays unchanged here. An equal list has already
        // passed the name checks, so they are not repeated.
        if (lastFolders != nullptr && *lastFolders == file.folders) {
            folder = lastFolder;
        } else {
            std::string shown;
            for (const std::string &name : file.folders) {
                shown += name + "/";
                if (!IsValidName(name)) {
                    *error = "not a valid folder name: \"" + shown + "\"";
                    return false;
                }
                const std::string key = Builder::Key(folder, name);
                const auto found = builder.byPath.find(key);
                if (found == builder.byPath.end()) {
                    const uint32_t made = builder.AddNode(folder, name, true, 0);
                    builder.byPath.emplace(key, made);
                    // Counted only when a folder is made, not when it is found again. The parent
                    // is reached by index because AddNode may have moved the nodes.
                    ++tree->nodes[folder].subfolders;
                    folder = made;
                } else {
                    folder = found->second;
                }
            }
            lastFolders = &file.folders;
            lastFolder = folder;
        }
        if (!IsValidName(file.name)) {
            *error = "not a valid file name: \"" + NodePath(*tree, folder) + "/" + file.name + "\"";
            return false;
        }
        builder.AddNode(folder, file.name, false, file.content);
    }
    for (uint32_t node = 0; node < tree->nodes.size(); ++node) {
        std::vector<uint32_t> &list = builder.children[node];
        if (!tree->nodes[node].isFolder)
            continue;
        std::sort(list.begin(), list.end(),
                  [tree](uint32_t a, uint32_t b) { return NodeName(*tree, a) < NodeName(*tree, b); });
        // Two children of one name: two files, or a file and a folder.
        for (size_t i = 1; i < list.size(); ++i)
            if (NodeName(*tree, list[i - 1]) == NodeName(*tree, list[i])) {
                *error = "two entries at \"" + NodePath(*tree, list[i]) + "\"";
                return false;
            }
        // With 2 children in the root and 3 in the next folder, first is 0 and then 2. Files are
        // skipped above, so their first keeps the content number.
        tree->nodes[node].first = static_cast<uint32_t>(tree->children.size());
        tree->nodes[node].count = static_cast<uint32_t>(list.size());
        tree->children.insert(tree->children.end(), list.begin(), list.end());
    }
    return true;
}

// The node must be a folder: in a file, first is a content number and no index into children.
uint32_t FindChild(const MountTree &tree, uint32_t folder, std::string_view name)
{
    const MountNode &n = tree.nodes[folder];
    const auto begin = tree.children.begin() + n.first;
    const auto end = begin + n.count;
    const auto found =
        std::lower_bound(begin, end, name, [&tree](uint32_t child, std::string_view wanted) {
            return NodeName(tree, child) < wanted;
        });
    return found != end && NodeName(tree, *found) == name ? *found : kNoNode;
}

std::string NodePath(const MountTree &tree, uint32_t node)
{
    std::string path;
    // Climbs from the leaf, putting each name in front: "c", "b/c", "a/b/c".
    for (; node != kRootNode && node != kNoNode; node = tree.nodes[node].parent)
        path = std::string(NodeName(tree, node)) + (path.empty() ? "" : "/") + path;
    return path;
}
