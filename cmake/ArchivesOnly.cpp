// A shared object made only of static archives linked whole still needs one source of its own to build.
