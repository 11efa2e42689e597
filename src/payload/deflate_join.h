#pragma once

#include <QByteArray>

// Lets another raw DEFLATE stream follow this complete one, as zlib joins its streams: clears
// the final block's BFINAL bit, then ends with an empty non-final stored block, which brings
// the stream to a byte boundary. The blocks are walked, every code decoded without producing
// output, to find the final block's header and the stream's last bit; nothing is inflated.
// Throws KorvaneError for a stream that is not one whole DEFLATE stream. Pure and thread-safe.
void makeDeflateJoinable(QByteArray &stream);
