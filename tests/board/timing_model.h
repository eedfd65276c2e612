// An estimate of the time a 24Kc takes, instruction by instruction. The
// model is deliberately small, so that its figures can be reproduced by hand:
//
// - One instruction issues per cycle, in order, once its source registers
//   (HI and LO among them) are ready. Every executed instruction costs its
//   issue cycle, delay slots included, and so does the annulled slot of a
//   branch-likely that is not taken.
// - Result latency from issue to a dependent issue: loads 2; mul, mfhi and
//   mflo 5; the mult, multu, madd family (and mthi, mtlo) into HI and LO 1;
//   div and divu 36; mfc0 2; everything else 1.
// - Conditional branches, the likely ones too: 512 two-bit counters indexed
//   by pc bits 10..2, each starting at 1, predicting taken at 2 or more and
//   updated with the outcome; a misprediction costs 4 cycles. Jumps cost
//   nothing extra.
// - A data cache of 32 KiB, 4 ways, 32-byte lines, LRU, write-back and
//   write-allocate, cold at the start, looked up by every load and store to
//   kseg0: a miss costs 30 cycles, the eviction of a dirty line 15 more.
//   kseg1 accesses, the instruction cache and cache instructions cost
//   nothing extra (and leave the model's cache as it is).
#ifndef TESTS_BOARD_TIMING_MODEL_H
#define TESTS_BOARD_TIMING_MODEL_H

#include <cstdint>

namespace board {

// Why an instruction waited past its issue cycle.
enum Stall : unsigned {
    StallMultiply,     // a result of mul, mfhi, mflo, or of HI/LO
    StallLoad,         // a loaded value
    StallMispredict,   // a mispredicted conditional branch
    StallCache,        // a data cache miss, with its dirty eviction
    StallOther,        // the result of mfc0
    kStalls
};

const char* stall_name(unsigned stall);

// What one instruction, or one of its memory accesses, cost.
struct Cost {
    uint64_t cycles = 0;   // issue cycles plus stalls
    uint64_t stall[kStalls] = {};

    Cost& operator+=(const Cost& c) {
        cycles += c.cycles;
        for (unsigned i = 0; i < kStalls; ++i) stall[i] += c.stall[i];
        return *this;
    }
};

class TimingModel {
public:
    TimingModel();

    // The registers a conditional branch compares (rt is 0 for those that
    // compare one register with zero); false for any other word.
    static bool conditional_branch(uint32_t word, unsigned* rs, unsigned* rt);
    // Whether the conditional branch `word` is taken with these values.
    static bool branch_taken(uint32_t word, uint32_t rs_value, uint32_t rt_value);

    // The next instruction in program order; taken tells a conditional
    // branch's outcome and is ignored for anything else. The annulled slot
    // of a branch-likely may be given or left out.
    Cost issue(uint32_t pc, uint32_t word, bool taken);
    // A load or store of the instruction issued last.
    Cost access(uint32_t addr, bool store);

    uint64_t cycles() const { return now_; }
    uint64_t branches() const { return branches_; }
    uint64_t mispredictions() const { return mispredictions_; }
    uint64_t accesses() const { return accesses_; }
    uint64_t misses() const { return misses_; }
    uint64_t dirty_evictions() const { return dirty_evictions_; }

private:
    static constexpr unsigned kHi = 32, kLo = 33, kRegs = 34;
    static constexpr unsigned kCounters = 512;
    static constexpr unsigned kSets = 256, kWays = 4, kLineShift = 5;

    struct Line {
        uint32_t tag = 0;
        uint32_t age = 0;   // higher is more recent
        bool valid = false, dirty = false;
    };

    uint64_t now_ = 0;                // the cycle the next instruction may issue in
    uint64_t ready_[kRegs] = {};      // the cycle each register's value can be used in
    uint8_t cause_[kRegs] = {};       // the stall a wait on it counts as
    unsigned last_load_dst_ = 0;      // 0 when the last instruction was no load
    bool annulled_slot_ = false;      // a branch-likely was not taken: its slot is annulled
    uint32_t slot_pc_ = 0;
    uint8_t counter_[kCounters];
    Line lines_[kSets][kWays];
    uint32_t age_ = 0;
    uint64_t branches_ = 0, mispredictions_ = 0, accesses_ = 0, misses_ = 0, dirty_evictions_ = 0;
};

}  // namespace board

#endif
