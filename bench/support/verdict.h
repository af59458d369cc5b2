// A benchmark prints each target beside its figure with the verdict,
// "met" or "not met", so that a reader of its output need not compare.
#pragma once

inline const char* Verdict(bool met) { return met ? "met" : "not met"; }
