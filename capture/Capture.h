// SPDX-License-Identifier: MIT
#pragma once

// Captures in one include: the lines (Format.h), the strict reader
// (Reader.h) and the writer the channel feeds (Writer.h). Written
// gzip-compressed; read compressed or plain.
#include "Format.h"
#include "Reader.h"
#include "Writer.h"
