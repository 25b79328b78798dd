// Shared test fixtures live beside this file; the library needs at least one source.
