// The rows of the grid: the entries in archive order, narrowed by the filter,
// or as a tree of the folders their names hold.

export function filteredIndices(entries, filter) {
    const wanted = filter.trim().toLowerCase();
    const indices = [];
    for (let i = 0; i < entries.length; ++i)
        if (!wanted || entries[i].name.toLowerCase().includes(wanted)) indices.push(i);
    return indices;
}

// Folders in the order their first entry comes, entries in archive order
// within each; an entry whose name ends in a separator is a leaf named by
// its last non-empty part.
export function buildTreeRows(entries, indices, collapsed) {
    const root = { children: [], folders: new Map() };
    for (const index of indices) {
        const parts = entries[index].name.split(/[\\/]/).filter((part) => part !== "");
        const leaf = parts.pop() ?? "";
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
