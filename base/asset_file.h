// AssetFile: a readable file, either a file on disk or the bytes of a file
// held in memory (a file of the loaded scene package), with the byte, line,
// token and string readers of the file natives and the module loaders.
#pragma once

#include <cstdio>

struct AssetFile {
    FILE* file;                 // set when the file is read from disk
    const unsigned char* data;  // the file's bytes when it is held in memory (not owned)
    int pos;                    // read position in data
    int size;                   // size of data; for a disk file its size at open
};

// Longest line and token the readers return (longer ones are cut), and the
// longest zero-terminated string.
inline constexpr int kAssetFileLineLength = 511;
inline constexpr int kAssetFileStringLength = 65535;

// Opens path with "rb" and measures its size; returns 1, or 0 with file null
// when it cannot be opened.
int assetFileOpenDisk(AssetFile* file, const char* path);
// A file in memory over size bytes at data, read from position 0.
void assetFileOpenMemory(AssetFile* file, const void* data, int size);
// Closes a disk file; leaves the record empty.
void assetFileClose(AssetFile* file);

// Reads size x count bytes into buffer: fread for a disk file, otherwise a
// copy from data at pos, which advances. A file in memory gives at most the
// size - pos bytes it has left; the rest of buffer is not written. Returns
// size x count whatever was read.
int assetFileRead(void* buffer, int size, int count, AssetFile* file);
// The next line without its line end, as a new malloc'd string. All line ends
// that follow directly are swallowed, so an empty line comes only at the start
// of the file or once it is exhausted.
char* assetFileReadLine(AssetFile* file);
// The next token ended by a space, tab, carriage return or line feed, as a new
// malloc'd string; the delimiters that follow directly are swallowed.
char* assetFileReadToken(AssetFile* file);
inline char* assetFileReadWord(AssetFile* file) { return assetFileReadToken(file); }
// The bytes up to and including the next zero byte (or the end of the file),
// as a new malloc'd string.
char* assetFileReadString(AssetFile* file);
