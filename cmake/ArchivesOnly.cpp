// A shared object made only of other targets' archives or objects still needs one source of its own to build.
