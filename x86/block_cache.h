// The block cache: straight-line runs of cached instructions turned once into arrays of
// pre-decoded operations, keyed by the code byte they start at, with a per-code-byte coverage map
// so that a store into code finds every block it makes stale. The record lives in the Cpu; the
// builder, the invalidation and the block executor are in block.cpp.
#pragma once

#include <cstdint>
#include <vector>

namespace x86 {

// A block ends at a transfer (a conditional branch only leaves it when taken), before an
// instruction that takes the general path, or at these limits. A block's bytes stay within
// BLOCK_MAX_SPAN, so a store finds the blocks covering it by looking that far back.
inline constexpr uint32_t BLOCK_MAX_INSNS = 48;
inline constexpr uint32_t BLOCK_MAX_SPAN = 256;
// Pool sizes; when either is full the whole cache is dropped and built again as code runs.
inline constexpr uint32_t BLOCK_POOL_OPS = 1u << 18;
inline constexpr uint32_t BLOCK_POOL_BLOCKS = 1u << 15;

// block_at values below BLOCK_FIRST_ID: none built yet, or the instruction there takes the
// general path (no block can start at it).
inline constexpr uint32_t BLOCK_NONE = 0;
inline constexpr uint32_t BLOCK_UNUSABLE = 1;
inline constexpr uint32_t BLOCK_FIRST_ID = 2;

// A cached transfer from one block to the next: the target EIP it was made for, the byte offset
// of the target block's first operation in the pool (with LINK_READS_FLAGS when that block may
// read the flags before it replaces them) and the cache epoch it was made in (any later drop
// makes it stale).
inline constexpr uint32_t LINK_READS_FLAGS = 1u << 31;

struct BlockLink {
    uint32_t eip = 0;
    uint32_t first = 0;
    uint64_t epoch = 0;
};

// One pre-decoded operation: an instruction (or a fused pair) with its operands laid out for its
// handler, the EIP after it and the number of the block's instructions up to and including it.
// A block runs on past a conditional branch, which leaves it only when taken.
struct BlockOp {
    const void* label = nullptr; // threaded dispatch target (block.cpp fills it)
    uint16_t kind = 0;           // handler number
    uint8_t ra = 0, rb = 0;      // register operands
    uint8_t seg = 0, scale = 0;
    // Memory operands: byte offsets in the Cpu of the base and index registers (of its zero word
    // `no_reg` when the operand has none).
    uint16_t base_at = 0, index_at = 0;
    // The handler that also leaves the flags: `kind` may be a form that skips a flag record no
    // later operation of the block reads, which is exact only when the whole block runs.
    uint16_t exact = 0;
    int32_t disp = 0;
    uint32_t imm = 0;    // prepared immediate; for relative transfers the absolute target
    uint32_t next = 0;   // EIP after the operation (for a conditional branch, the fall-through)
    uint32_t target = 0; // taken target of a fused compare-and-branch
    uint16_t done = 0;   // instructions of the block through this operation
    // A fused compare-and-branch that falls through writes its flag record only when a later
    // operation of the block may read it.
    uint8_t record_fall = 1;
    uint8_t rc = 0; // third register: the second source of a fused copy-and-operate
    // Transfers: the block reached last time.
    BlockLink link;
};

static_assert(uint64_t{BLOCK_POOL_OPS} * sizeof(BlockOp) < LINK_READS_FLAGS);

struct Block {
    uint32_t cs_base = 0; // CS base the EIPs were computed for
    uint32_t first = 0;   // index of the first operation in the pool
    uint16_t count = 0;   // instructions
    uint16_t span = 0;    // bytes covered
    uint16_t nops = 0;    // operations, the exit included
    // It may read the flags it starts with before replacing them (a block that does not lets a
    // fused compare-and-branch chaining into it skip its flag record).
    bool reads_flags = true;
};

struct BlockCache {
    std::vector<uint32_t> block_at; // per code byte: block id or BLOCK_NONE / BLOCK_UNUSABLE
    // Per code byte: 1 when some block built since the cache was last dropped covers it.
    std::vector<uint8_t> covered;
    std::vector<Block> blocks;
    std::vector<BlockOp> ops;
    // Set when a store makes a block stale, so a running block leaves after that store.
    bool killed = false;
    // Counts the drops of blocks (a stale block or the whole cache); links of an older epoch are
    // not followed. Starts above the epoch of a link never made.
    uint64_t epoch = 1;
};

} // namespace x86
