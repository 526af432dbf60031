// The WebAssembly is embedded in this file: the loader is to decode it, not
// fetch its data: URL (a page's Content-Security-Policy refuses that fetch,
// and under Node the loader's fetch would take it for a path). The name is
// the module's own, inside its factory; the page's fetch is untouched.
var fetch = undefined;
