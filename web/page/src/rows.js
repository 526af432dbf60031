// The rows of the grid: the entries in archive order, narrowed by the filter
// (on the folders and the name), or as a tree of folders. An entry's folder
// is { parts, path }: the folders of its stored name, path each part
// followed by "/" ("" at the top).

export function filteredIndices(entries, filter) {
    const wanted = filter.trim().toLowerCase();
    const indices = [];
    for (let i = 0; i < entries.length; ++i)
        if (!wanted || (entries[i].folder.path + entries[i].name).toLowerCase().includes(wanted))
            indices.push(i);
    return indices;
}

// The folders are those of the stored names, in the order their first entry
// comes, with the entries in archive order within each, each under the name
// the plug-in gives it.
export function buildTreeRows(entries, indices, collapsed) {
    const root = { children: [], folders: new Map() };
    for (const index of indices) {
        const { parts } = entries[index].folder;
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
