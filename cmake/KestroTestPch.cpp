// The carrier of a test precompiled header has to compile something.
