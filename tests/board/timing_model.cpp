#include "tests/board/timing_model.h"

#include <algorithm>

namespace board {

namespace {

constexpr unsigned kHi = 32, kLo = 33;

// The registers one instruction reads and writes, and how soon its results
// can be used.
struct Operands {
    unsigned src[4] = {};   // register numbers; 0 (the zero register) never waits
    unsigned dst[2] = {};
    unsigned latency = 1;
    Stall cause = StallOther;  // what a wait on its results counts as
    bool load = false;
    bool likely = false;       // a branch-likely
};

Operands operands(uint32_t w) {
    const unsigned op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31, fn = w & 63;
    Operands o;
    auto reads = [&](unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0) {
        o.src[0] = a;
        o.src[1] = b;
        o.src[2] = c;
        o.src[3] = d;
    };
    auto writes = [&](unsigned a, unsigned b = 0) {
        o.dst[0] = a;
        o.dst[1] = b;
    };
    auto multiply = [&](unsigned latency) {
        o.latency = latency;
        o.cause = StallMultiply;
    };
    switch (op) {
    case 0:  // SPECIAL
        switch (fn) {
        case 0: case 2: case 3: reads(rt); writes(rd); break;            // sll, srl/rotr, sra
        case 8: reads(rs); break;                                         // jr
        case 9: reads(rs); writes(rd); break;                             // jalr
        case 12: case 13: case 15: break;                                 // syscall, break, sync
        case 16: reads(kHi); writes(rd); multiply(5); break;              // mfhi
        case 18: reads(kLo); writes(rd); multiply(5); break;              // mflo
        case 17: reads(rs); writes(kHi); multiply(1); break;              // mthi
        case 19: reads(rs); writes(kLo); multiply(1); break;              // mtlo
        case 24: case 25: reads(rs, rt); writes(kHi, kLo); multiply(1); break;   // mult, multu
        case 26: case 27: reads(rs, rt); writes(kHi, kLo); multiply(36); break;  // div, divu
        default:
            if (fn >= 48) reads(rs, rt);                                  // traps
            else { reads(rs, rt); writes(rd); }                           // shifts by register, movz/n, ALU
        }
        break;
    case 1:  // REGIMM: branches on rs, the linking ones write ra; traps
        reads(rs);
        if (rt >= 16 && rt <= 19) writes(31);
        o.likely = rt == 2 || rt == 3 || rt == 18 || rt == 19;
        break;
    case 2: break;                                                        // j
    case 3: writes(31); break;                                            // jal
    case 4: case 5: case 20: case 21: reads(rs, rt); o.likely = op >= 20; break;  // beq, bne (likely)
    case 6: case 7: case 22: case 23: reads(rs); o.likely = op >= 20; break;      // blez, bgtz (likely)
    case 15: writes(rt); break;                                           // lui
    case 16:  // COP0
        if (rs == 0) { writes(rt); o.latency = 2; }                       // mfc0
        else if (rs == 4) reads(rt);                                      // mtc0
        else if (rs == 11) writes(rt);                                    // di, ei
        break;
    case 28:  // SPECIAL2
        if (fn == 2) { reads(rs, rt); writes(rd); multiply(5); }          // mul
        else if (fn == 0 || fn == 1 || fn == 4 || fn == 5) {              // madd, maddu, msub, msubu
            reads(rs, rt, kHi, kLo);
            writes(kHi, kLo);
            multiply(1);
        } else { reads(rs); writes(rd); }                                 // clz, clo
        break;
    case 31:  // SPECIAL3
        if (fn == 0) { reads(rs); writes(rt); }                           // ext
        else if (fn == 4) { reads(rs, rt); writes(rt); }                  // ins
        else if (fn == 32) { reads(rt); writes(rd); }                     // wsbh, seb, seh
        else if (fn == 59) writes(rt);                                    // rdhwr
        break;
    case 34: case 38:                                                     // lwl, lwr merge into rt
        reads(rs, rt); writes(rt); o.load = true; o.latency = 2; o.cause = StallLoad; break;
    case 32: case 33: case 35: case 36: case 37: case 48:                 // lb, lh, lw, lbu, lhu, ll
        reads(rs); writes(rt); o.load = true; o.latency = 2; o.cause = StallLoad; break;
    case 40: case 41: case 42: case 43: case 46: reads(rs, rt); break;    // stores
    case 56: reads(rs, rt); writes(rt); break;                            // sc
    case 47: case 51: reads(rs); break;                                   // cache, pref
    default:
        if (op >= 8 && op <= 14) { reads(rs); writes(rt); }               // immediate ALU
    }
    return o;
}

}  // namespace

const char* stall_name(unsigned stall) {
    switch (stall) {
    case StallMultiply: return "multiply";
    case StallLoad: return "load";
    case StallMispredict: return "misprediction";
    case StallCache: return "cache";
    case StallOther: return "other";
    }
    return "?";
}

TimingModel::TimingModel() { std::fill(counter_, counter_ + kCounters, uint8_t(1)); }

bool TimingModel::conditional_branch(uint32_t w, unsigned* rs, unsigned* rt) {
    const unsigned op = w >> 26, t = (w >> 16) & 31;
    const bool regimm = op == 1 && (t <= 3 || (t >= 16 && t <= 19));
    if (!regimm && !(op >= 4 && op <= 7) && !(op >= 20 && op <= 23)) return false;
    *rs = (w >> 21) & 31;
    *rt = (op & 15) == 4 || (op & 15) == 5 ? t : 0;
    return true;
}

bool TimingModel::branch_taken(uint32_t w, uint32_t a, uint32_t b) {
    const int32_t s = int32_t(a);
    switch (w >> 26) {
    case 4: case 20: return a == b;
    case 5: case 21: return a != b;
    case 6: case 22: return s <= 0;
    case 7: case 23: return s > 0;
    default: return ((w >> 16) & 1) ? s >= 0 : s < 0;  // REGIMM: bgez family has bit 16 set
    }
}

Cost TimingModel::issue(uint32_t pc, uint32_t word, bool taken) {
    Cost c;
    const uint64_t before = now_;
    if (annulled_slot_) {
        annulled_slot_ = false;
        // Whether or not the slot is seen, it takes its cycle and nothing else.
        ++now_;
        if (pc == slot_pc_) {
            last_load_dst_ = 0;
            c.cycles = 1;
            return c;
        }
    }
    const Operands o = operands(word);
    uint64_t at = now_;
    unsigned waited_on = 0;
    for (unsigned r : o.src)
        if (r && ready_[r] > at) {
            at = ready_[r];
            waited_on = r;
        }
    if (waited_on) c.stall[cause_[waited_on]] += at - now_;
    now_ = at + 1;
    for (unsigned r : o.dst)
        if (r) {
            ready_[r] = at + o.latency;
            cause_[r] = uint8_t(o.cause);
        }
    last_load_dst_ = o.load ? o.dst[0] : 0;

    unsigned rs, rt;
    if (conditional_branch(word, &rs, &rt)) {
        ++branches_;
        uint8_t& counter = counter_[(pc >> 2) & (kCounters - 1)];
        if ((counter >= 2) != taken) {
            ++mispredictions_;
            now_ += 4;
            c.stall[StallMispredict] += 4;
        }
        if (taken && counter < 3) ++counter;
        if (!taken && counter > 0) --counter;
        if (o.likely && !taken) {
            annulled_slot_ = true;
            slot_pc_ = pc + 4;
        }
    }
    c.cycles = now_ - before;
    return c;
}

Cost TimingModel::access(uint32_t addr, bool store) {
    Cost c;
    if ((addr & 0xE0000000) != 0x80000000) return c;  // kseg0 only
    ++accesses_;
    const uint32_t line = (addr & 0x1FFFFFFF) >> kLineShift;
    Line* set = lines_[line & (kSets - 1)];
    const uint32_t tag = line / kSets;
    Line* hit = nullptr;
    for (unsigned i = 0; i < kWays; ++i)
        if (set[i].valid && set[i].tag == tag) hit = &set[i];
    if (!hit) {
        ++misses_;
        // An empty way, else the least recently used.
        hit = &set[0];
        for (unsigned i = 1; i < kWays && hit->valid; ++i)
            if (!set[i].valid || set[i].age < hit->age) hit = &set[i];
        c.stall[StallCache] = 30;
        if (hit->valid && hit->dirty) {
            ++dirty_evictions_;
            c.stall[StallCache] += 15;
        }
        hit->valid = true;
        hit->dirty = false;
        hit->tag = tag;
        now_ += c.stall[StallCache];
        // The loaded value arrives that much later too.
        if (last_load_dst_) ready_[last_load_dst_] += c.stall[StallCache];
    }
    hit->age = ++age_;
    if (store) hit->dirty = true;
    c.cycles = c.stall[StallCache];
    return c;
}

}  // namespace board
