#pragma once
// The packed byte form of an expression tree, as it travels between client and
// server: every value an item of a 32-bit little-endian length and its bytes,
// 19 items per node, the nodes depth-first with the parent first (left
// sub-tree, right sub-tree, then each argument).
//
// Unpacking reads outside input: every length, count and the depth are checked
// against the bytes received before anything is allocated, and a buffer that
// does not hold a well-formed tree is refused with engine error 11949
// (QUARRY_SQLPARSE, message "Invalid packed expression ..."), leaving nothing
// allocated. The shape of each node must suit its type: operands and the
// arguments its operator needs are there.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/expr/ExpToken.h"

namespace quarry {

// Bytes of a node's own record: 111 + literal + field name + DataSize.
int32_t GetTotalPackSize(const TExpToken& token);

// Packs the tree into buffer (replaced) and returns its size; 0 and buffer
// untouched for a nil tree. A tree with an empty argument slot cannot be
// packed: engine error 11949.
int32_t PackExpression(TExpToken* token, std::vector<uint8_t>& buffer);

// Builds a new tree from size bytes and returns the bytes read; 0 and no tree
// for a nil or empty buffer. oldTokenTypes: the buffer comes from a peer of
// engine version 40500 or lower (its token types are checked in that
// numbering; ConvertFromOldTokenTypes then maps them).
int32_t UnpackExpression(const uint8_t* buffer, size_t size, TExpToken*& token, bool oldTokenTypes = false);

}  // namespace quarry
