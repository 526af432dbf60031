// The rows of the grid: the entries in archive order, narrowed by the filter
// (on the name or the path), or as a tree of folders.

export function filteredIndices(entries, filter) {
    const wanted = filter.trim().toLowerCase();
    const indices = [];
    for (let i = 0; i < entries.length; ++i)
        if (!wanted || entries[i].name.toLowerCase().includes(wanted) || entries[i].path.toLowerCase().includes(wanted))
            indices.push(i);
    return indices;
}

// The folders are those of the path unpack writes, in the order their first
// entry comes, with the entries in archive order within each, each under the
// name the plug-in gives it.
export function buildTreeRows(entries, indices, collapsed) {
    const root = { children: [], folders: new Map() };
    for (const index of indices) {
        const parts = entries[index].path.split("/").slice(0, -1).filter((part) => part !== "");
        const leaf = entries[index].name;
        let node = root;
        let path = "";
        for (const part of parts) {
            path += `${part}/`;
            let folder = node.folders.get(part);
            if (!folder) {
                folder = { name: part, path, children: [], folders: new Map() };
                node.folders.set(part, folder);
                node.children.push({ folder });
            }
            node = folder;
        }
        node.children.push({ entry: entries[index], leaf });
    }
    const rows = [];
    const walk = (node, depth) => {
        for (const child of node.children) {
            if (child.folder) {
                rows.push({ folder: true, name: child.folder.name, path: child.folder.path, depth });
                if (!collapsed.has(child.folder.path)) walk(child.folder, depth + 1);
            } else {
                rows.push({ entry: child.entry, leaf: child.leaf, depth });
            }
        }
    };
    walk(root, 0);
    return rows;
}
