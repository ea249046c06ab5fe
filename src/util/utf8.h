// Cutting and measuring UTF-8 text for the terminal: a cut never falls
// inside a character, and widths are counted in terminal columns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::utf8 {

// The longest prefix of text, in bytes, that is at most limit bytes long
// and does not end inside a character. Bytes that are not valid UTF-8 count
// as characters of one byte each.
std::size_t cut(std::string_view text, std::size_t limit);

// Terminal columns of one code point: 0 for combining marks and zero-width
// characters, 2 for wide East Asian characters and emoji, else 1.
int columns(char32_t cp);

// Terminal columns of a text; an invalid byte takes one column (it shows as
// a replacement character).
std::size_t width(std::string_view text);

// The longest prefix of text, in bytes, whose width is at most max columns.
// Combining marks that follow the last kept character stay with it.
std::size_t cut_columns(std::string_view text, std::size_t max);

// The text with letter case folded away, for matching what a person typed
// against names: every Unicode letter in its lower-case form, and the four
// Turkish i's (I, İ, ı, i) as one, since people type them either way. Bytes
// that are not UTF-8 are kept.
std::string fold(std::string_view text);

// Appends one code point to out in UTF-8.
void append(std::string& out, char32_t cp);

// text shortened to at most limit bytes, ending in "..." when cut.
std::string shorten(std::string_view text, std::size_t limit);

}  // namespace orv::utf8
