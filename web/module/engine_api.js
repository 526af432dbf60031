// The engine's calls as the page makes them (web/module/README.md): opening
// an archive and an edit session, and freeing them, over the bound classes.
// They go on once the bound classes are registered (the module's
// constructors run first: addOnInit puts each new callback in front).
addOnInit(function () {
    Module["openArchive"] = function (source, options) {
        const archive = new Module["Archive"]();
        const opened = archive["open"](source, options || {});
        if (!opened.ok) {
            archive.delete();
            return { ok: false, message: opened.message, archive: null };
        }
        return { ok: true, message: "", archive: archive };
    };

    Module["Archive"].prototype["unpack"] = function (options, sink) {
        return this["unpackWith"](options || {}, sink || {});
    };

    // A session reads its archive: closing the archive closes its sessions first.
    Module["Archive"].prototype["editSession"] = function (options) {
        const session = new Module["EditSession"]();
        session.opened = session["begin"](this, options || {});
        (this.sessions || (this.sessions = [])).push(session);
        return session;
    };

    Module["EditSession"].prototype["rebuild"] = function (options, sink) {
        return this["rebuildWith"](options || {}, sink || {});
    };

    for (const bound of [Module["Archive"], Module["EditSession"]]) {
        bound.prototype["close"] = function () {
            for (const session of this.sessions || [])
                session["close"]();
            if (!this.isDeleted())
                this.delete();
        };
    }
});
