#pragma once

// Response compression: the settings object with CompressFile, CompressText,
// CompressResponse and the totals, the zlib compression stream, and the cache
// of compressed copies of unchanged files.
#include "http/compressed_file_cache.h"
#include "http/http_compression.h"
#include "http/z_compression_stream.h"
