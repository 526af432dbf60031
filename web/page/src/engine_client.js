// The page's side of the worker: requests with answers as promises, progress
// as callbacks, and a worker that stops (or is stopped to cancel) replaced by
// a new one, to which the page gives its archives and edits again.
/* global ZELPINE_WORKER_SOURCE */

export class Cancelled extends Error {}
export class WorkerFailed extends Error {}

export function createEngineClient({ onReplaced, onUnusable }) {
    const url = URL.createObjectURL(new Blob([ZELPINE_WORKER_SOURCE], { type: "text/javascript" }));
    let worker = null;
    let nextId = 1;
    const pending = new Map(); // id -> { resolve, reject, onProgress, onPartial }
    // A worker that fails before it ever answered would fail again: it is not
    // replaced, and the page says the engine cannot run here.
    let answered = false;
    let unusable = null;

    function start() {
        answered = false;
        worker = new Worker(url);
        worker.onmessage = ({ data }) => {
            const waiting = pending.get(data.id);
            if (!waiting) return;
            answered = true;
            if (data.progress) {
                if (waiting.onProgress) waiting.onProgress(data.progress[0], data.progress[1]);
                return;
            }
            if (data.partial) {
                if (waiting.onPartial) waiting.onPartial(data.partial);
                return;
            }
            pending.delete(data.id);
            if (data.failure) {
                waiting.reject(new WorkerFailed(data.failure.message));
                if (data.failure.fatal) replace(data.failure.message);
            } else {
                waiting.resolve(data.result);
            }
        };
        worker.onerror = (event) => {
            event.preventDefault();
            replace(event.message || "error");
        };
        worker.onmessageerror = () => replace("a message that could not be read");
    }

    function stopAll(error) {
        worker.terminate();
        for (const waiting of pending.values()) waiting.reject(error);
        pending.clear();
    }

    function replace(reason) {
        stopAll(new WorkerFailed(reason));
        if (!answered) {
            unusable = reason;
            onUnusable(reason);
            return;
        }
        start();
        onReplaced(reason, false);
    }

    start();
    return {
        // onPartial takes the parts of its answer a request sends before it ends.
        call(op, args = {}, { transfer = [], onProgress = null, onPartial = null } = {}) {
            if (unusable) return Promise.reject(new WorkerFailed(unusable));
            const id = nextId++;
            return new Promise((resolve, reject) => {
                pending.set(id, { resolve, reject, onProgress, onPartial });
                worker.postMessage({ id, op, args }, transfer);
            });
        },
        // The worker cannot hear a message while the engine works: cancelling
        // ends the worker, and a new one takes the archives again.
        cancel() {
            stopAll(new Cancelled("cancelled"));
            start();
            onReplaced("cancelled", true);
        },
        // Makes the worker throw outside any request, as a fault in it would:
        // the tests see the page report it and go on with a new worker.
        failForTest() {
            worker.postMessage({ op: "failForTest" });
        },
    };
}
