// The program's one JSON encoder. Every byte of JSON the program writes (files,
// command output, protocol replies) goes through here so that all of it looks
// the same: keys of maps in ascending byte order, record fields in their
// declared order, <, > and & escaped as \u003c, \u003e, \u0026, numbers in
// their shortest round-trip form, invalid UTF-8 replaced by U+FFFD.
#pragma once

// The encoder, the reader and the re-encoder have headers of their own
// (core/json_encoder.h, core/json_reader.h, core/json_reencoder.h); this one
// brings all three.
#include "core/json_encoder.h"
#include "core/json_reader.h"
#include "core/json_reencoder.h"
