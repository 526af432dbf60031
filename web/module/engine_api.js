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

    // The same open in steps, for a source whose bytes are best fetched
    // before they are read: fetchAhead(start, stop) returns a promise, and
    // once it is settled the source serves [start, stop) (it may forget all
    // but the two latest ranges asked for; what it could not fetch it reads
    // when asked). The next step's bytes are asked for before this step's
    // entries are told, so that they come meanwhile.
    //
    // told(archive, end), when given, is called after each step: entries
    // [0, end) are told and may be listed meanwhile (entryColumns). The
    // archive is not the caller's before the open resolves with it: a later
    // step may yet refuse the file.
    Module["openArchiveInSteps"] = async function (source, options, fetchAhead, stepBytes, told) {
        const archive = new Module["Archive"]();
        // The directory lies at the file's start, and the entries it names
        // most often right behind it.
        const size = source && typeof source.size === "number" ? source.size : 0;
        try {
            if (size > 0)
                await fetchAhead(0, Math.min(size, stepBytes));
        } catch (error) {
            // Read when asked for.
        }
let answer = archive["openDirectory"](source, options || {});
        const count = answer.ok ? archive["count"]() : 0;
        const planFrom = (first) => (first < count ? archive["kindsPlan"](first, stepBytes) : null);
        const fetched = (plan) => (plan && plan.stop > plan.start ? fetchAhead(plan.start, plan.stop) : null);
        let first = 0;
        let plan = planFrom(0);
        let fetching = fetched(plan);
        while (answer.ok && plan) {
            try {
                await fetching;
            } catch (error) {
                // Read when asked for, or not at all: the step says which.
            }
            const next = planFrom(plan.end);
            fetching = fetched(next);
            answer = archive["tellKinds"](first, plan.end);
            first = plan.end;
            plan = next;
            if (answer.ok && told)
                told(archive, first);
        }
        if (answer.ok && count === 0)
            answer = archive["tellKinds"](0, 0);
        if (!answer.ok) {
            archive.delete();
            return { ok: false, message: answer.message, archive: null };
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
