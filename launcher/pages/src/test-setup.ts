// Lets React's act() know it runs in a test.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// No test reaches a real network: a test that needs answers installs its own (testing/fakeFetch.ts).
globalThis.fetch = () => Promise.reject(new TypeError("no network in page tests"));
