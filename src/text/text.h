// Text and path helpers over zero-terminated byte strings.
//
// Limits count characters, not bytes: a buffer for N characters has N + 1
// bytes. Positions are 1-based with 0 meaning "not found". dirpart and
// filepart return buffers of their own that their next call overwrites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tavu {

// Capacities in characters, terminator not counted.
constexpr int kPathMax = 260;
constexpr int kNameMax = 256;
constexpr int kPasswordMax = 127;

// A string slot: empty, or owning one heap block that holds a string.
using strslot = std::unique_ptr<char[]>;

// Fills an empty slot with a copy of text. A slot that is not empty is a
// fatal error. A null text returns null and leaves the slot empty.
char* newstr(strslot& slot, const char* text);
// Releases the slot's block; returns null.
char* freestr(strslot& slot);
// Fills the slot with an empty string that has room for size characters
// (0 counts as 1); bytes 1 to size - 1 hold fill.
char* newbuf(strslot& slot, unsigned size, char fill);

char* strcopyn(char* dest, const char* src, int max);
void strcatn(char* dest, const char* text, int max);
char* addchar(char* s, char c);

int32_t strpos(const char* s, char c);
int32_t strrpos(const char* s, char c);
int16_t haswildcards(const char* s);
char upperch(char c);
char lowerch(char c);
// Lower-cases ASCII A to Z in place; returns s. Null is left alone.
char* strlower(char* s);
// 1 when the texts are equal ignoring ASCII case.
int16_t strsame(const char* a, const char* b);
// 1 when the first n characters are equal ignoring ASCII case (a shorter
// text never matches).
int16_t strsamen(const char* a, const char* b, int n);
int32_t strsum(const char* s);
// Overwrites size bytes with zeros in a way the compiler keeps: for buffers
// that held a password.
void memclear(void* p, size_t size);

char* strtrimset(char* s, const char* set);
char* strltrimch(char* s, char c);
char* strrtrimset(char* s, const char* set);
char* strrtrimch(char* s, char c);

char* dirpart(const char* path);
char* filepart(const char* path);
char* addslash(char* s, char sep);

// Prints the message (when not null or empty) on standard output, then ends
// the process with the exit code, handed to the system as it is (every
// caller ends a run that has no result code of its own: 0).
[[noreturn]] void quitmsg(const char* message, int32_t code);

// A section header, as both the reader and the writer take it: the line
// starts with "[" and its first "]" leaves at least one character between
// the brackets; the name is that text without the blanks (not tabs) around
// it, and views into line.
bool iniheader(std::string_view line, std::string_view* name);

}  // namespace tavu
