#pragma once

#include <QByteArray>

#include <cstddef>

// Raw DEFLATE (RFC 1951) of bytes as literals only: one block whose Huffman code is built from
// the bytes' own frequencies, no search for repeats. For text that hardly repeats itself — the
// base64 of ciphertext — it compresses as well as LZ77 at level 1 and many times faster.
//
// Unless `last`, the stream ends as zlib's Z_SYNC_FLUSH ends one (an empty stored block, on a
// byte boundary, not final), so that another stream can follow it directly; a `last` stream
// ends with the final block. Pure and thread-safe.
QByteArray deflateLiterals(const char *data, std::size_t size, bool last);
