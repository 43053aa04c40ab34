// Owner of the precompiled header that the test programs share: GoogleTest, the JSON library and
// {fmt} are parsed once per build instead of once per test file.
