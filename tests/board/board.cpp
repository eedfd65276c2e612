// The simulated board on Unicorn. See board.h for what it offers.
#include "tests/board/board.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include "boot/memory_map.h"

namespace board {

namespace {

// The words are put together byte by byte because the emulated processor is big-endian and the
// host need not be: the bytes 3C 08 12 34 give 0x3C081234 on either kind.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// The stand-in boot loader and the CP0 probe live in a page of their own in
// kseg1, at the reset vector, away from RAM the tests look at.
constexpr uint32_t kRomBase = 0xBFC00000;
constexpr uint32_t kRomSize = 0x1000;
// The probe's code has its own half of the page, apart from the boot stub, which starts at
// kRomBase. run_rom writes the code anew before it runs it, so nothing has to be kept here between
// uses.
constexpr uint32_t kProbeBase = kRomBase + 0x800;

constexpr uint32_t kUartSize = 0x1000;
constexpr uint32_t kUartThr = 0x00;
// The registers lie four bytes apart, so the line status register, number 5 of a 16550, is at 5 *
// 4 = 0x14.
constexpr uint32_t kUartLsr = 0x14;
constexpr uint32_t kLsrEmpty = 0x60;  // THRE and TEMT
constexpr uint32_t kLsrFull = 0x00;

// pc values that never occur: uc_emu_start needs an address to stop at.
constexpr uint64_t kNoUntil = 1;

// These encoders give just the instructions the ROM code needs. The immediate is cut to 16 bits,
// so a caller may pass a whole value for the low half: enc_lui(8, 0x1234) is 0x3C081234.
uint32_t enc_lui(unsigned rt, uint32_t imm) { return 0x3C000000 | rt << 16 | (imm & 0xFFFF); }
uint32_t enc_ori(unsigned rt, unsigned rs, uint32_t imm) { return 0x34000000 | rs << 21 | rt << 16 | (imm & 0xFFFF); }
// The select field, the low three bits, stays 0 in both CP0 encoders, so they reach select 0 of a
// register and no other.
uint32_t enc_mtc0(unsigned rt, unsigned rd) { return 0x40800000 | rt << 16 | rd << 11; }
uint32_t enc_mfc0(unsigned rt, unsigned rd) { return 0x40000000 | rt << 16 | rd << 11; }
// EHB is encoded as a shift of register 0 by 3 (3 << 6 = 0xC0); NOP is the same shift by 0.
constexpr uint32_t kEhb = 0x000000C0;
constexpr uint32_t kNop = 0;

bool is_cache(uint32_t w) { return (w >> 26) == 0x2F; }
// The mask leaves out bits 6 to 10, the sync type, so every variant of sync matches.
bool is_sync(uint32_t w) { return (w & 0xFFFFF83F) == 0x0000000F; }
// The opcode and the bits that must be zero are compared; rt, rd and the select field are left
// free.
bool is_mtc0(uint32_t w) { return (w & 0xFFE007F8) == 0x40800000; }
// scan_code places hooks by this test and on_code sorts the words out again. A kind of instruction
// added to on_code has to be added here too, or Tracing::Image will miss it.
bool is_traced(uint32_t w) { return is_cache(w) || is_sync(w) || is_mtc0(w) || w == kEhb; }

// Branches and jumps: the instruction after one is in its delay slot.
bool has_delay_slot(uint32_t w) {
    const uint32_t op = w >> 26, rt = (w >> 16) & 31, funct = w & 63;
    if (op == 0) return funct == 8 || funct == 9;                       // jr, jalr
    if (op == 1) return rt <= 3 || (rt >= 16 && rt <= 19);              // bltz ... bgezall
    return (op >= 2 && op <= 7) || (op >= 20 && op <= 23);              // j, jal, beq ... bgtzl
}

// Loads and stores (and cache and pref, which translate an address too).
bool is_load_store(uint32_t w) {
    const uint32_t op = w >> 26;
    // The constant has one bit for each opcode from 0x20 up: lw is 0x23, so bit 3, which is set;
    // 0x27 is bit 7, which is clear. The test of op comes first because for a smaller op the
    // subtraction wraps and the shift count would be out of range.
    return op >= 0x20 && (0x676FCF7Fu >> (op - 0x20) & 1);
}

// A MIPS exception as the Cause register names it, from the number the
// emulator gives it. `always` marks those the instruction raises whatever
// the registers hold, which end the emulator's block; `addressed` those
// that come with a bad address (BadVAddr).
struct MipsException {
    unsigned code;
    const char* mnemonic;
    const char* name;
    bool always, addressed;
};

// Turns the emulator's exception number into the architecture's ExcCode; the two numberings
// differ, as with 12, which becomes code 4. A number not listed gives no value, and name_fault
// then reports it by the emulator's number.
std::optional<MipsException> mips_exception(uint32_t emulator_number) {
    switch (emulator_number) {
    case 8: return MipsException{0, "Int", "interrupt", false, false};
    case 12: return MipsException{4, "AdEL", "address error on load or fetch", false, true};
    case 13: return MipsException{5, "AdES", "address error on store", false, true};
    case 15: return MipsException{6, "IBE", "bus error on fetch", false, true};
    case 17: return MipsException{8, "Sys", "system call", true, false};
    case 18: return MipsException{9, "Bp", "breakpoint", true, false};
    case 19: return MipsException{11, "CpU", "coprocessor unusable", true, false};
    case 20: return MipsException{10, "RI", "reserved instruction", true, false};
    case 21: return MipsException{12, "Ov", "arithmetic overflow", false, false};
    case 22: return MipsException{13, "Tr", "trap", false, false};
    case 23: return MipsException{15, "FPE", "floating-point exception", false, false};
    case 25: return MipsException{1, "Mod", "TLB modified", false, true};
    case 26: return MipsException{2, "TLBL", "TLB miss on load or fetch", false, true};
    case 27: return MipsException{3, "TLBS", "TLB miss on store", false, true};
    case 28: return MipsException{7, "DBE", "bus error on load or store", false, true};
    case 7: return MipsException{24, "MCheck", "machine check", false, false};
    case 11:
    case 24: return MipsException{23, "WATCH", "watch", false, false};
    }
    return std::nullopt;
}

}  // namespace

const char* outcome_name(Outcome outcome) {
    switch (outcome) {
    case Outcome::Handoff: return "handoff";
    case Outcome::Halted: return "halted";
    case Outcome::Fault: return "fault";
    case Outcome::Budget: return "budget";
    }
    // Reached when the value is none of the enumerators, which a cast can produce.
    return "?";
}

// Accepts decimal or 0x hexadecimal with an optional minus sign, and nothing before or after it. A
// leading zero does not mean octal: "010" is 10. Empty text, a lone "-" and any value that does
// not fit 32 bits give no value.
std::optional<uint32_t> parse_value(const std::string& text) {
    if (text.empty()) return std::nullopt;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-') {
        negative = true;
        i = 1;
    }
    int base = 10;
    if (text.size() > i + 1 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Catches "-" and "0x", which have a prefix but no digits and would otherwise read as 0.
    if (i == text.size()) return std::nullopt;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        v = v * base + d;
        // Tested after each digit, so v is below 2^32 before the next multiplication and the
        // 64-bit sum cannot overflow, however long the text is.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    if (negative) {
        // A negative number may go down to -2^31 and becomes its two's complement: "-1" gives
        // 0x100000000 - 1 = 0xFFFFFFFF. The mask is for "-0", where the subtraction leaves
        // 0x100000000, which must become 0.
        if (v > 0x80000000ull) return std::nullopt;
        v = (0x100000000ull - v) & 0xFFFFFFFFull;
    }
    return uint32_t(v);
}

// ------------------------------------------------------------------ ELF

std::optional<ElfImage> ElfImage::read(const std::string& path, std::string* error) {
    const std::optional<ElfFile> f = ElfFile::read(path, error);
    if (!f) return std::nullopt;
    // Puts the path before the reason and returns the empty result, so a check can fail in one
    // statement. The caller may pass a null error.
    auto fail = [&](const std::string& why) -> std::optional<ElfImage> {
        if (error) *error = path + ": " + why;
        return std::nullopt;
    };
    // Offsets into the 32-bit ELF header: 18 is the machine, where 8 means MIPS, and 16 the file
    // type, where 2 means an executable with fixed addresses.
    if (f->u16(18) != 8) return fail("not a MIPS ELF file");
    if (f->u16(16) != 2) return fail("not an executable ELF file");

    ElfImage img;
    img.path_ = path;
    img.entry_ = f->u32(24);
    const uint32_t phoff = f->u32(28);
    const uint16_t phentsize = f->u16(42), phnum = f->u16(44);
    if (phnum == 0) return fail("has no program headers");
    // A 32-bit program header has 32 bytes; larger entries are allowed and stepped over by
    // phentsize. The table's size is computed in 64 bits so that it cannot wrap before the bounds
    // check.
    if (phentsize < 32 || !f->within(phoff, uint64_t(phnum) * phentsize)) return fail("truncated (program headers)");
    bool found = false;
    // The loop ends at the first PT_LOAD segment. Any later one is not looked at, so the image has
    // to lie in a single segment.
    for (unsigned i = 0; i < phnum && !found; ++i) {
        const uint64_t ph = phoff + uint64_t(i) * phentsize;
        if (f->u32(ph) != 1) continue;  // PT_LOAD
        const uint32_t off = f->u32(ph + 4), vaddr = f->u32(ph + 8), filesz = f->u32(ph + 16),
                       memsz = f->u32(ph + 20);
        if (!f->within(off, filesz)) return fail("truncated (segment data)");
        // The difference of the two sizes is the zeroed tail that Board's place clears after the
        // file's bytes, so it must not be negative.
        if (memsz < filesz) return fail("segment memory size below its file size");
        img.vaddr_ = vaddr;
        img.memsz_ = memsz;
        img.segment_.assign(f->bytes().begin() + off, f->bytes().begin() + off + filesz);
        found = true;
    }
    if (!found) return fail("has no PT_LOAD segment");
    // Symbols are optional (a stripped file still boots).
    img.symbols_ = f->symbols();
    return img;
}

// When several symbols share a name, the first in the table's order is returned.
std::optional<uint32_t> ElfImage::symbol(const std::string& name) const {
    for (const auto& s : symbols_)
        if (s.name == name) return s.value;
    return std::nullopt;
}

// ---------------------------------------------------------------- board

struct Board::Impl {
    Config config;
    uc_engine* uc = nullptr;
    std::vector<uint8_t> ram;
    // A constructor has no result to return, so a failed set-up is kept here and run reports it as
    // a fault.
    std::string setup_error;

    // What the boot loader leaves.
    uint32_t entry = 0, image_addr = 0, image_size = 0;
    uint32_t gpr[32] = {};
    std::vector<std::pair<unsigned, uint32_t>> cp0_writes;
    // Filled by scan_code when an image is loaded and read by run, which puts one hook on each
    // address for Tracing::Image.
    std::vector<uint32_t> code_scan;  // candidate addresses of cache/sync words

    // Run state.
    bool ran = false;
    // handoff goes up when the kernel's first instruction is reached, in_kernel when run then lets
    // the kernel go on. Between the two the emulator stands still and the registers and RAM are
    // the loader's last state.
    bool in_kernel = false;  // past the hand-off
    uint64_t max_insns = 0;
    uint64_t insns = 0, insns_at_handoff = 0;
    uint64_t cur_block = 0, prev_block = 0, last_block_insns = 0;
    uint32_t cur_block_size = 0, prev_block_size = 0;
    bool handoff = false;
    bool stopped = false;
    Outcome stop_outcome = Outcome::Fault;
    uint32_t stop_pc = 0;
    std::string stop_message;
    // What ended the run in a fault, named once it has stopped
    // (name_fault): the emulator's number of the exception, or -1; or an
    // access no memory answered; and the block it came from.
    int64_t exception = -1;
    bool memory_fault = false;
    uc_mem_type memory_fault_type = UC_MEM_READ_UNMAPPED;
    uint32_t memory_fault_addr = 0, memory_fault_size = 0;
    uint32_t fault_block = 0, fault_block_size = 0;
    // The budget's last instructions, fewer than the block they lie in, are
    // counted one by one: the run goes on from that block with a code hook
    // that stops at the budget exactly.
    bool tail = false, tail_pending = false;
    uint32_t tail_from = 0;
    uc_hook tail_hook = 0;

    Registers entry_regs, final_regs, handoff_regs;
    std::vector<uint8_t> handoff_ram;

    // Devices and logs.
    std::vector<bool> thre_script;
    size_t thre_next = 0;
    std::vector<UartAccess> uart_log;
    std::vector<TraceEvent> trace;
    std::vector<std::pair<uint32_t, uint32_t>> store_ranges;

    // Counting by address: bounds[i] to bounds[i + 1] counts in bucket
    // bucket_of[i]; below bounds[0] and past the last bound in `other`.
    std::vector<uint32_t> bounds;
    std::vector<unsigned> bucket_of;
    unsigned other = 0;
    uint64_t hit_begin = 0, hit_end = 0;  // the interval last counted in
    unsigned hit_bucket = 0;
    std::vector<uint64_t> range_counts;
    uint64_t last_block_addr = 0;
    uint32_t last_block_size = 0;
    std::pair<uint32_t, uint32_t> load_watch{0, 0};
    uc_hook load_hook = 0;
    FirstLoad first_load;

    // The cycle estimate: the instruction issued last, its bucket and its
    // profile entry, to which its memory accesses add.
    TimingModel model;
    uint32_t word_stores_begin = 0;
    std::vector<uint64_t> word_stores;
    CycleStats cycle_stats;
    std::unordered_map<uint32_t, ProfileEntry> profile;
    // Points into profile. An unordered_map does not move its elements when it grows, so the
    // pointer stays good while on_cycle adds entries.
    ProfileEntry* cur_entry = nullptr;
    unsigned cur_bucket = 0;
    // The interval last found by bucket_at, kept apart from attribute's hit_begin and hit_end,
    // which follow blocks rather than single instructions.
    uint64_t pc_hit_begin = 0, pc_hit_end = 0;
    unsigned pc_hit_bucket = 0;

    // RAM offset of [addr, addr+len), accepting kseg0 and kseg1 views.
    bool ram_offset(uint32_t addr, uint32_t len, uint32_t* off) const {
        // Dropping the top three bits turns a kseg0 or kseg1 address into its physical one, which
        // serves as the offset: 0x80001000 and 0xA0001000 both give 0x1000. The next test refuses
        // the other segments, whose top two bits are not binary 10.
        const uint32_t phys = addr & 0x1FFFFFFF;
        if ((addr & 0xC0000000) != 0x80000000) return false;
        // Added in 64 bits, so a large len cannot wrap round and pass.
        if (uint64_t(phys) + len > ram.size()) return false;
        *off = phys;
        return true;
    }

    uint32_t pc() const {
        uint32_t v = 0;
        uc_reg_read(uc, UC_MIPS_REG_PC, &v);
        return v;
    }

    // Reads the host's copy of RAM, so no memory hook fires and no access is counted. An address
    // outside RAM gives 0, which callers cannot tell from a stored 0; as an instruction it is a
    // nop and matches none of the tests above.
    uint32_t word_at(uint32_t addr) const {
        uint32_t off;
        if (!ram_offset(addr, 4, &off)) return 0;
        return be32(&ram[off]);
    }

    void stop(Outcome outcome, uint32_t at, const std::string& message) {
        // The first reason to stop wins. Other hooks may still be called for the same instruction,
        // and without this test they would replace the outcome and the pc. run_until_stop lowers
        // the flag before it starts the emulator.
        if (stopped) return;
        stopped = true;
        stop_outcome = outcome;
        stop_pc = at;
        stop_message = message;
        uc_emu_stop(uc);
    }

    // The CP0 part is left untouched: callers fill it from probe_cp0, which has to run code to get
    // it. Register 0 is skipped because it is fixed at zero.
    Registers read_gprs() const {
        Registers r;
        for (unsigned i = 1; i < 32; ++i) uc_reg_read(uc, UC_MIPS_REG_0 + i, &r.gpr[i]);
        uc_reg_read(uc, UC_MIPS_REG_PC, &r.pc);
        uc_reg_read(uc, UC_MIPS_REG_HI, &r.hi);
        uc_reg_read(uc, UC_MIPS_REG_LO, &r.lo);
        return r;
    }
    void write_gprs(const Registers& r) {
        for (unsigned i = 1; i < 32; ++i) uc_reg_write(uc, UC_MIPS_REG_0 + i, &r.gpr[i]);
        uc_reg_write(uc, UC_MIPS_REG_HI, &r.hi);
        uc_reg_write(uc, UC_MIPS_REG_LO, &r.lo);
        uc_reg_write(uc, UC_MIPS_REG_PC, &r.pc);
    }

    // Runs a short piece of code in the ROM page, outside every count and log.
    bool run_rom(uint32_t at, const std::vector<uint32_t>& code) {
        std::vector<uint8_t> bytes;
        for (uint32_t w : code) {
            bytes.push_back(uint8_t(w >> 24));
            bytes.push_back(uint8_t(w >> 16));
            bytes.push_back(uint8_t(w >> 8));
            bytes.push_back(uint8_t(w));
        }
        uc_mem_write(uc, at, bytes.data(), bytes.size());
        // The same ROM addresses are used again with different code, so the emulator's translation
        // of the earlier code has to be dropped or it would run once more.
        uc_ctl_remove_cache(uc, at, at + bytes.size());
        // Probes run before, between and after the counted stretches, so the old value is put back
        // rather than simply set to true.
        const bool was_ran = ran;
        ran = false;  // hooks ignore ROM code while this flag is down
        const uc_err err = uc_emu_start(uc, at, at + bytes.size(), 0, 0);
        ran = was_ran;
        return err == UC_ERR_OK;
    }

    // Reads the CP0 registers by running mfc0s; every GPR and the pc are kept.
    Cp0State probe_cp0() {
        // The probe loads seven registers from T0 up and moves the pc. Without saving them here
        // and writing them back at the end, a probe at the hand-off would change what the kernel
        // starts with.
        const Registers saved = read_gprs();
        const unsigned regs[] = {CP0_STATUS, CP0_CAUSE, CP0_CONFIG, CP0_COUNT, CP0_COMPARE, CP0_WATCHLO, CP0_WATCHHI};
        std::vector<uint32_t> code;
        for (unsigned i = 0; i < 7; ++i) code.push_back(enc_mfc0(T0 + i, regs[i]));
        code.push_back(kNop);
        Cp0State s;
        if (run_rom(kProbeBase, code)) {
            uint32_t v[7];
            for (unsigned i = 0; i < 7; ++i) uc_reg_read(uc, UC_MIPS_REG_0 + T0 + i, &v[i]);
            s = {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
        } else {
            // When the code could not run to its end, Status is still taken through the emulator's
            // own register interface; the other fields keep the initial values of Cp0State.
            uc_reg_read(uc, UC_MIPS_REG_CP0_STATUS, &s.status);
        }
        write_gprs(saved);
        return s;
    }

    // Adds sign * the instructions of the block [addr, addr + size) to the
    // buckets of the ranges it covers.
    void attribute(uint32_t addr, uint32_t size, int64_t sign) {
        // Before the hand-off only the loader runs in its loaded copy.
        if (image_addr != LOADER_LINK_ADDR && addr >= image_addr && addr - image_addr < image_size)
            addr = addr - image_addr + LOADER_LINK_ADDR;
        // Addresses are held in 64 bits from here on, so the end of a block at the very top of the
        // address space does not wrap to 0 and end the loop early.
        uint64_t a = addr;
        const uint64_t end = a + size;
        // Most blocks lie in the interval of the block before them.
        if (a >= hit_begin && end <= hit_end) {
            // A negative amount is added as an unsigned number, which subtracts modulo 2^64: with
            // sign -1 and a size of 20 bytes the bucket goes down by 5. on_first_load relies on
            // this to take a block back and add it again.
            range_counts[hit_bucket] += uint64_t(sign * int64_t(size / 4));
            return;
        }
        // Cuts the block at every bound it crosses. With bounds 0x100 and 0x200 around bucket 3, a
        // block of 16 bytes at 0xF8 first finds i = 0 and puts two instructions in the bucket
        // `other`, then goes on at 0x100 with i = 1 and puts two in bucket 3.
        while (a < end) {
            const size_t i = size_t(std::upper_bound(bounds.begin(), bounds.end(), uint32_t(a)) - bounds.begin());
            uint64_t limit = i < bounds.size() ? std::min<uint64_t>(end, bounds[i]) : end;
            const unsigned bucket = i == 0 || i == bounds.size() ? other : bucket_of[i - 1];
            range_counts[bucket] += uint64_t(sign * int64_t((limit - a) / 4));
            // Remembers the interval just used, open to 0 below the first bound and to 2^32 above
            // the last, so the next block there skips the search.
            hit_begin = i == 0 ? 0 : bounds[i - 1];
            hit_end = i < bounds.size() ? bounds[i] : uint64_t(1) << 32;
            hit_bucket = bucket;
            a = limit;
        }
    }

    // The link address of pc: the loader's code counts there while it
    // still runs in its loaded copy.
    uint32_t link_address(uint32_t pc) const {
        // An instruction 0x40 bytes into the loaded copy is reported as LOADER_LINK_ADDR + 0x40,
        // so both copies of the loader share one profile entry. After the hand-off the addresses
        // are left alone, since the kernel may use that memory.
        if (image_addr != LOADER_LINK_ADDR && pc >= image_addr && pc - image_addr < image_size && !handoff)
            return pc - image_addr + LOADER_LINK_ADDR;
        return pc;
    }

    // The bucket of count_by_range that the instruction at a link address
    // counts in; 0 when the board does not count by range.
    unsigned bucket_at(uint32_t addr) {
        // Uses the same search as attribute but for one address. The answer 0 matches the single
        // bucket that run sets up for the cycle counts when there are no ranges.
        if (bounds.empty()) return 0;
        if (addr >= pc_hit_begin && addr < pc_hit_end) return pc_hit_bucket;
        const size_t i = size_t(std::upper_bound(bounds.begin(), bounds.end(), addr) - bounds.begin());
        pc_hit_bucket = i == 0 || i == bounds.size() ? other : bucket_of[i - 1];
        pc_hit_begin = i == 0 ? 0 : bounds[i - 1];
        pc_hit_end = i < bounds.size() ? bounds[i] : uint64_t(1) << 32;
        return pc_hit_bucket;
    }

    // Adds one cost to the total, the bucket and the profile entry, which keeps the three in step.
    // cur_entry must be set, so on_cycle has to have seen an instruction first; on_access tests
    // for that.
    void charge(const Cost& c) {
        cycle_stats.total += c;
        cycle_stats.by_bucket[cur_bucket] += c;
        cur_entry->cost += c;
    }

    // ---- hooks

    static void on_cycle(uc_engine* uc, uint64_t address, uint32_t, void* user) {
        auto* b = static_cast<Impl*>(user);
        if (!b->ran || b->handoff || b->stopped) return;
        const uint32_t pc = uint32_t(address), w = b->word_at(pc);
        bool taken = false;
        unsigned rs, rt;
        // The hook runs before the instruction, so the registers still hold the values the branch
        // will compare, and the model can be told the true direction at issue time. Register 0 is
        // not read and stays 0.
        if (TimingModel::conditional_branch(w, &rs, &rt)) {
            uint32_t v[2] = {0, 0};
            if (rs) uc_reg_read(uc, UC_MIPS_REG_0 + rs, &v[0]);
            if (rt) uc_reg_read(uc, UC_MIPS_REG_0 + rt, &v[1]);
            taken = TimingModel::branch_taken(w, v[0], v[1]);
        }
        const uint32_t link = b->link_address(pc);
        b->cur_bucket = b->bucket_at(link);
        ProfileEntry& e = b->profile[link];
        e.pc = link;
        ++e.count;
        b->cur_entry = &e;
        b->charge(b->model.issue(pc, w, taken));
    }

    static void on_word_store(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* user) {
        auto* b = static_cast<Impl*>(user);
        if (!b->ran || b->handoff) return;
        // An address below the start would wrap to a huge index, which the next test turns away. A
        // store counts once, in the word that holds its address, whatever its width: with a start
        // of 0x1000 a store to 0x1006 counts in word 1.
        const uint64_t i = (address - b->word_stores_begin) / 4;
        if (i < b->word_stores.size()) ++b->word_stores[i];
    }

    static void on_access(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* user) {
        auto* b = static_cast<Impl*>(user);
        if (!b->ran || b->handoff || b->stopped || !b->cur_entry) return;
        // The access is charged to the instruction that on_cycle issued last, which is the one
        // making it, so the order issue first, access second matters.
        b->charge(b->model.access(uint32_t(address), type == UC_MEM_WRITE));
    }

    // The kernel's first block, entered from the moved loader, about to run
    // at address: stopped before its first instruction (on_kernel_entry),
    // so not counted.
    bool entering_kernel(uint64_t address) const {
        // Coming from the loader's linked copy is part of the test. At the run's first block
        // prev_block is still 0, so an image that is itself loaded at KERNEL_LOAD_ADDR is not
        // taken for a kernel being entered.
        return !in_kernel && !handoff && address == KERNEL_LOAD_ADDR && prev_block >= LOADER_LINK_ADDR &&
               prev_block < kRomBase;
    }

    // A stop asked for here comes before the block runs: a block is counted
    // only when it goes on to run.
    static void on_block(uc_engine*, uint64_t address, uint32_t size, void* user) {
        auto* b = static_cast<Impl*>(user);
        if (!b->ran) return;
        // Moved on before any test below, because entering_kernel and on_kernel_entry judge by the
        // block that came before this one.
        b->prev_block = b->cur_block;
        b->prev_block_size = b->cur_block_size;
        b->cur_block = address;
        b->cur_block_size = size;
        if (b->entering_kernel(address)) return;
        // Looked for at the start of a block, before the block is counted, so the halt itself adds
        // nothing to the instruction count.
        if (b->word_at(uint32_t(address)) == kHaltWord) {
            b->stop(Outcome::Halted, uint32_t(address), "");
            return;
        }
        const uint64_t n = size / 4;
        // Also gives note_fault the length of the block to search for the faulting instruction.
        b->last_block_insns = n;
        if (b->tail) return;  // on_tail_insn counts
        // A block that ends exactly at the budget still runs. With a budget of 100 and 97 counted,
        // a block of three goes ahead and one of five is handed to the tail, which counts it by
        // single instructions.
        if (b->insns + n > b->max_insns) {
            // The budget ends inside this block: it is run again one
            // instruction at a time.
            b->tail_pending = true;
            b->tail_from = uint32_t(address);
            uc_emu_stop(b->uc);
            return;
        }
        b->insns += n;
        if (!b->bounds.empty() && !b->in_kernel) {
            b->attribute(uint32_t(address), size, 1);
            // The block is counted in full before its first instruction runs. Its address and size
            // are kept so that on_first_load can take it back out of its snapshot.
            b->last_block_addr = address;
            b->last_block_size = size;
        }
    }

    static void on_tail_insn(uc_engine*, uint64_t address, uint32_t, void* user) {
        auto* b = static_cast<Impl*>(user);
        if (!b->ran || b->stopped || b->entering_kernel(address)) return;
        // Tested before counting, so the instruction that would go over the budget does not run
        // and its address becomes the stop's pc. With 97 counted and a budget of 100, three more
        // run and the fourth stops.
        if (b->insns >= b->max_insns) {
            b->stop(Outcome::Budget, uint32_t(address), "instruction budget exhausted");
            return;
        }
        ++b->insns;
        if (!b->bounds.empty() && !b->in_kernel) {
            b->attribute(uint32_t(address), 4, 1);
            // In the tail the unit that on_first_load takes back is this one instruction, not the
            // whole block.
            b->last_block_addr = address;
            b->last_block_size = 4;
        }
    }

    // The kernel's first instruction: stop before it runs when it is entered
    // from the moved loader.
    static void on_kernel_entry(uc_engine*, uint64_t address, uint32_t, void* user) {
        auto* b = static_cast<Impl*>(user);
        if (!b->ran || b->in_kernel || b->handoff) return;
        // The same condition as in entering_kernel, which made on_block leave this block
        // uncounted; the two must stay alike. Raising handoff before the stop silences the cycle
        // and store counting hooks for this instruction too.
        if (b->prev_block >= LOADER_LINK_ADDR && b->prev_block < kRomBase) {
            b->handoff = true;
            // Taken before any kernel instruction is counted, so it is the loader's own total. In
            // the trace entry the pc is that of the jump: a block of 0x20 bytes at address a ends
            // with the jump at a + 0x18 and its delay slot at a + 0x1C.
            b->insns_at_handoff = b->insns;
            // A block ends with its branch and the branch's delay slot.
            b->trace.push_back({TraceEvent::Handoff, uint32_t(b->prev_block + b->prev_block_size - 8), 0, 0,
                                uint32_t(address)});
            b->stop(Outcome::Handoff, uint32_t(address), "");
        }
    }

    static void on_code(uc_engine* uc, uint64_t address, uint32_t, void* user) {
        auto* b = static_cast<Impl*>(user);
        if (!b->ran) return;
        const uint32_t w = b->word_at(uint32_t(address));
        const uint32_t pc = uint32_t(address);
        auto gpr = [&](unsigned r) {
            uint32_t v = 0;
            if (r) uc_reg_read(uc, UC_MIPS_REG_0 + r, &v);
            return v;
        };
        if (is_cache(w)) {
            // The address is the base register plus the sign-extended 16-bit offset, so an offset
            // field of 0xFFE0 means 32 bytes below the base. The traced value is this full address
            // and the register field is the cache operation.
            const uint32_t addr = gpr((w >> 21) & 31) + uint32_t(int32_t(int16_t(w & 0xFFFF)));
            b->trace.push_back({TraceEvent::Cache, pc, (w >> 16) & 31, 0, addr});
        } else if (is_sync(w)) {
            b->trace.push_back({TraceEvent::Sync, pc, 0, 0, 0});
        } else if (w == kEhb) {
            b->trace.push_back({TraceEvent::Ehb, pc, 0, 0, 0});
        } else if (is_mtc0(w)) {
            // The register field holds the CP0 register, the next one its select number, and the
            // value is read from the source register before the instruction runs.
            b->trace.push_back({TraceEvent::Mtc0, pc, (w >> 11) & 31, w & 7, gpr((w >> 16) & 31)});
        }
    }

    static void on_write(uc_engine* uc, uc_mem_type, uint64_t address, int size, int64_t value, void* user) {
        auto* b = static_cast<Impl*>(user);
        if (!b->ran) return;
        uint32_t pc = 0;
        uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
        // The register field is used for the store's width in bytes, which stores() reads back as
        // such. The value is cut to its low 32 bits.
        b->trace.push_back({TraceEvent::Store, pc, uint32_t(size), 0, uint32_t(value), uint32_t(address)});
    }

    static void on_first_load(uc_engine* uc, uc_mem_type, uint64_t address, int, int64_t, void* user) {
        auto* b = static_cast<Impl*>(user);
        if (!b->ran || b->in_kernel || b->first_load.seen) return;
        FirstLoad& f = b->first_load;
        f.seen = true;
        // The pc is not kept up to date inside a block; its start is.
        f.block = uint32_t(b->cur_block);
        f.addr = uint32_t(address);
        // The block that made the load was counted when it began.
        if (!b->bounds.empty()) b->attribute(uint32_t(b->last_block_addr), b->last_block_size, -1);
        f.counts = b->range_counts;
        // Costs are charged by instruction rather than by block, so they are copied as they stand
        // and nothing is taken back.
        if (b->config.cycles) f.costs = b->cycle_stats.by_bucket;
        if (!b->bounds.empty()) b->attribute(uint32_t(b->last_block_addr), b->last_block_size, 1);
        // Later loads need no hook.
        uc_hook_del(uc, b->load_hook);
    }

    // The emulator keeps neither the pc nor Cause of an exception, nor the
    // pc of an access to no memory: both are named once the run has stopped.
    void note_fault() {
        // Keeps the block while its bounds are still at hand. The pc given to stop is provisional;
        // name_fault replaces it and writes the message once the emulator has returned.
        fault_block = uint32_t(cur_block);
        fault_block_size = uint32_t(4 * last_block_insns);
        stop(Outcome::Fault, fault_block, "");
    }

    static void on_intr(uc_engine*, uint32_t intno, void* user) {
        auto* b = static_cast<Impl*>(user);
        if (!b->ran || b->stopped) return;
        b->exception = intno;
        b->note_fault();
    }

    static bool on_invalid_insn(uc_engine*, void* user) {
        auto* b = static_cast<Impl*>(user);
        b->stop(Outcome::Fault, b->pc(), "invalid instruction");
        return false;
    }

    static bool on_bad_mem(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
        auto* b = static_cast<Impl*>(user);
        // Returning false tells the emulator that the access was not dealt with, so it gives up
        // instead of trying again.
        if (b->stopped) return false;
        b->memory_fault = true;
        b->memory_fault_type = type;
        b->memory_fault_addr = uint32_t(address);
        b->memory_fault_size = uint32_t(size);
        b->note_fault();
        return false;
    }

    // The first load or store of the fault's block for which wanted(address,
    // width) holds, its address taken from the registers as they stand:
    // those the faulting instruction found. Width 0 for those that never
    // need alignment.
    template <typename Wanted>
    std::optional<std::pair<uint32_t, uint32_t>> faulting_access(Wanted wanted) const {
        // Walks the block from its start and computes each load's or store's address afresh. The
        // first match is returned as a pair, the instruction's address and then the address it
        // accesses; no match gives no value.
        for (uint32_t a = fault_block; a < fault_block + fault_block_size; a += 4) {
            const uint32_t w = word_at(a), op = w >> 26, base = (w >> 21) & 31;
            if (!is_load_store(w)) continue;
            uint32_t v = 0;
            if (base) uc_reg_read(uc, UC_MIPS_REG_0 + base, &v);
            const uint32_t addr = v + uint32_t(int32_t(int16_t(w & 0xFFFF)));
            // Within each row of loads and stores the low bits give the width.
            const uint32_t low = op & 7;
            // lhu is 0x25, so low is 5 and the width 2; sw is 0x2B, low 3, width 4; swr is 0x2E,
            // low 6, width 0, because the left and right halves take any address. From 0x30 up the
            // rows are laid out differently, so the next line decides again.
            uint32_t width = low == 0 || low == 4 ? 1 : low == 1 || low == 5 ? 2 : low == 3 ? 4 : 0;
            if (op >= 0x30) width = (op & 7) >= 5 ? 8 : op == 0x33 ? 0 : 4;  // ll/sc and the coprocessors
            if (op == 0x2F) width = 0;                                      // cache
            if (wanted(addr, width)) return std::make_pair(a, addr);
        }
        return std::nullopt;
    }

    // Names the fault that stopped the run as Cause does, with the EPC (the
    // branch before it when the instruction is in its delay slot) and the
    // bad address. An exception the instruction always raises ends its
    // block in the emulator.
    void name_fault() {
        const uint32_t end = fault_block + fault_block_size;
        // True for the segments translated by the TLB, which is all but kseg0 and kseg1.
        auto mapped = [](uint32_t addr) { return (addr & 0xC0000000) != 0x80000000; };
        std::string what, detail;
        bool addressed = true;
        std::optional<std::pair<uint32_t, uint32_t>> at;  // the instruction and the bad address
        if (memory_fault) {
            const uint32_t addr = memory_fault_addr;
            const bool fetch = memory_fault_type == UC_MEM_FETCH_UNMAPPED || memory_fault_type == UC_MEM_FETCH_PROT;
            const bool store = memory_fault_type == UC_MEM_WRITE_UNMAPPED || memory_fault_type == UC_MEM_WRITE_PROT;
            // No memory answers: in kseg0 and kseg1 a bus error, elsewhere an
            // address no TLB entry maps (the board has none).
            if (!mapped(addr))
                what = fetch ? "bus error on fetch (ExcCode 6, IBE)" : "bus error on load or store (ExcCode 7, DBE)";
            else
                what = store ? "TLB miss on store (ExcCode 3, TLBS)" : "TLB miss on load or fetch (ExcCode 2, TLBL)";
            detail = std::string(" (") + (fetch ? "fetch" : store ? "store" : "load") + " of " +
                     std::to_string(memory_fault_size) + " bytes, no memory there)";
            // For a fetch, the instruction and the bad address are the same thing. For data, the
            // block is searched for the instruction whose address equals the one the emulator
            // reported.
            if (fetch) at = std::make_pair(addr, addr);
            else at = faulting_access([&](uint32_t a, uint32_t) { return a == addr; });
            // The search can fail, for example when the instruction overwrites nothing itself but
            // an earlier one in the block has changed its base since. The reported address is kept
            // then and the emulator's pc stands in for the instruction.
            if (!at) at = std::make_pair(pc(), addr);
        } else if (const auto e = mips_exception(uint32_t(exception))) {
            what = std::string(e->name) + " (ExcCode " + std::to_string(e->code) + ", " + e->mnemonic + ")";
            addressed = e->addressed;
            // These exceptions end the block, so the instruction is its last word; the second
            // condition guards against a block of no length. They carry no address, hence the 0,
            // which is not printed because addressed is false.
            if (e->always && end > fault_block) {
                at = std::make_pair(end - 4, 0u);
            } else if (e->code == 4 && (fault_block & 3)) {
                // A jump to an address that is not a multiple of four fails on the fetch, before
                // any load or store of that block could run.
                at = std::make_pair(fault_block, fault_block);  // the fetch itself
            } else if (e->code == 4 || e->code == 5) {
                // The width is tested first, since it is 0 for instructions that need no alignment
                // and would be a division by zero.
                at = faulting_access([](uint32_t a, uint32_t width) { return width && a % width; });
            } else if (e->code >= 1 && e->code <= 3) {
                at = faulting_access([&](uint32_t a, uint32_t) { return mapped(a); });
            }
        } else {
            what = "exception " + std::to_string(exception) + " of the emulator, of no MIPS kind known here";
            addressed = false;
        }
        std::string where;
        stop_pc = fault_block;
        if (!at) {
            where = " (an instruction of the block at " + hex(fault_block) + ")";
        } else if (at->first > fault_block && has_delay_slot(word_at(at->first - 4))) {
            // The word before the instruction is examined only when it lies in the same block.
            // Cause and EPC work this way on the processor: a fault in a delay slot is reported at
            // the branch, which is run again on return.
            stop_pc = at->first - 4;
            where = " in the delay slot of the branch at " + hex(stop_pc) + " (the instruction at " +
                    hex(at->first) + ")";
        } else {
            stop_pc = at->first;
        }
        stop_message = what + (addressed && at ? ", bad address " + hex(at->second) : std::string()) + detail + where;
        // Cleared so that a later call of run_until_stop, as for the kernel, does not name this
        // fault a second time.
        exception = -1;
        memory_fault = false;
    }

    static uint64_t uart_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
        auto* b = static_cast<Impl*>(user);
        const uint32_t pc = b->pc();
        // The device answers a 4-byte load of the line status register and nothing else. Any other
        // load ends the run as a fault, so a wrong offset or width shows up instead of reading as
        // zero.
        if (size != 4 || offset != kUartLsr) {
            b->stop(Outcome::Fault, pc,
                    "UART load of " + std::to_string(size) + " bytes at " + hex(uint32_t(CONSOLE_UART_ADDR + offset)));
            return 0;
        }
        bool empty = true;
        // Each load uses up one entry of the script, and past its end the transmitter reads as
        // empty. With the script {false, true} the loads give 0x00, 0x60 and then 0x60 from there
        // on; with no script the first is already 0x60.
        if (b->thre_next < b->thre_script.size()) empty = b->thre_script[b->thre_next++];
        const uint32_t v = empty ? kLsrEmpty : kLsrFull;
        b->uart_log.push_back({UartAccess::LoadLsr, v, pc});
        return v;
    }

    static void uart_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
        auto* b = static_cast<Impl*>(user);
        const uint32_t pc = b->pc();
        if (size != 4 || offset != kUartThr) {
            b->stop(Outcome::Fault, pc,
                    "UART store of " + std::to_string(size) + " bytes at " + hex(uint32_t(CONSOLE_UART_ADDR + offset)));
            return;
        }
        // The store is taken whatever the last status load returned; whether the code waited can
        // be read from the order of the log.
        b->uart_log.push_back({UartAccess::StoreThr, uint32_t(value), pc});
        // Entered in the trace as well, which places the output among the cache operations, syncs
        // and stores.
        b->trace.push_back({TraceEvent::UartStore, pc, 0, 0, uint32_t(value)});
    }

    void scan_code(uint32_t addr, const std::vector<uint8_t>& bytes, uint32_t code_len) {
        code_scan.clear();
        // Cut down to whole words, so be32 does not read past the end of the bytes.
        const uint32_t n = std::min<uint32_t>(code_len, uint32_t(bytes.size())) & ~3u;
        for (uint32_t i = 0; i < n; i += 4) {
            const uint32_t w = be32(&bytes[i]);
            if (!is_traced(w)) continue;
            // A data word that happens to look like a traced instruction costs a hook but no false
            // entry, since a code hook fires when the address is executed.
            code_scan.push_back(addr + i);
            // The same word after the loader has moved itself.
            if (addr != LOADER_LINK_ADDR) code_scan.push_back(LOADER_LINK_ADDR + i);
        }
    }

    bool place(uint32_t addr, const std::vector<uint8_t>& bytes, uint32_t memsz, uint32_t entry_at,
               uint32_t code_len, std::string* error, const std::string& what) {
        uint32_t off;
        // The memory size may be the smaller one or 0; the file's bytes are placed in full
        // regardless.
        if (memsz < bytes.size()) memsz = uint32_t(bytes.size());
        // Checked before anything is written, so a failed load leaves RAM, entry and image as they
        // were.
        if (!ram_offset(addr, memsz, &off)) {
            if (error)
                *error = what + ": segment of " + std::to_string(memsz) + " bytes at " + hex(addr) +
                         " does not fit the RAM (" + hex(kRamBase) + " to " + hex(uint32_t(kRamBase + ram.size())) +
                         ")";
            return false;
        }
        std::memcpy(&ram[off], bytes.data(), bytes.size());
        // Clears the part of the segment that has no bytes in the file, even where an earlier load
        // or fill_memory left something.
        std::memset(&ram[off + bytes.size()], 0, memsz - bytes.size());
        entry = entry_at;
        image_addr = addr;
        // The file's bytes alone, without the zeroed tail, since this range is used to recognise
        // the loader's code. An image with no bytes leaves 0 here, which run reports as nothing
        // loaded.
        image_size = uint32_t(bytes.size());
        scan_code(addr, bytes, code_len);
        return true;
    }
};

Board::Board(const Config& config) : impl_(new Impl) {
    Impl& b = *impl_;
    b.config = config;
    // The emulator is given this vector's storage as the board's RAM, so the vector must not be
    // resized or replaced afterwards. In return the host can read and write memory directly
    // through ram.
    b.ram.assign(config.ram_size, 0);
    uc_err err = uc_open(UC_ARCH_MIPS, uc_mode(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &b.uc);
    // Each step runs only if the one before it succeeded, so err ends up as the first failure and
    // setup_error names that one.
    if (err == UC_ERR_OK) err = uc_ctl_set_cpu_model(b.uc, UC_CPU_MIPS32_24KC);
    if (err == UC_ERR_OK) err = uc_mem_map_ptr(b.uc, kRamBase, b.ram.size(), UC_PROT_ALL, b.ram.data());
    if (err == UC_ERR_OK) err = uc_mem_map(b.uc, kRomBase, kRomSize, UC_PROT_ALL);
    if (err == UC_ERR_OK)
        err = uc_mmio_map(b.uc, CONSOLE_UART_ADDR, kUartSize, &Impl::uart_read, &b, &Impl::uart_write, &b);
    if (err != UC_ERR_OK) b.setup_error = std::string("board set-up failed: ") + uc_strerror(err);
}

Board::~Board() {
    if (impl_->uc) uc_close(impl_->uc);
}

bool Board::load_image(const ElfImage& elf, uint32_t addr, std::string* error) {
    // Only the code is scanned for cache and sync words: the payload's
    // random-looking bytes would give thousands of false candidates.
    uint32_t code_len = std::min<uint32_t>(uint32_t(elf.segment().size()), kImageScanLimit);
    // With the symbol present, the scan ends where the payload begins, and the general limit no
    // longer applies. A symbol below the segment is ignored, because the subtraction would wrap.
    if (auto ps = elf.symbol("PAYLOAD_START"); ps && *ps >= elf.segment_vaddr())
        code_len = std::min<uint32_t>(uint32_t(elf.segment().size()), *ps - elf.segment_vaddr());
    // The entry point moves with the image: if it lies 0x40 bytes into the segment as linked, the
    // board starts 0x40 bytes after addr.
    return impl_->place(addr, elf.segment(), elf.segment_memsz(), addr + (elf.entry() - elf.segment_vaddr()),
                        code_len, error, elf.path());
}

bool Board::load_raw(const std::vector<uint8_t>& bytes, uint32_t addr, std::string* error) {
    // A raw image starts at its first byte and has no zeroed tail, so its memory size is its
    // length.
    return impl_->place(addr, bytes, uint32_t(bytes.size()), addr,
                        std::min<uint32_t>(uint32_t(bytes.size()), kImageScanLimit), error, "raw image");
}

uint32_t Board::entry() const { return impl_->entry; }
uint32_t Board::image_addr() const { return impl_->image_addr; }
uint32_t Board::image_size() const { return impl_->image_size; }

void Board::set_gpr(unsigned reg, uint32_t value) {
    // Register 0 and numbers above 31 are dropped without a word; the rest are kept until run
    // writes them.
    if (reg > 0 && reg < 32) impl_->gpr[reg] = value;
}

// Nothing is written yet: run makes a piece of code from the list and executes it. Several writes
// to one register are carried out in the order they were asked for.
void Board::set_cp0(Cp0 reg, uint32_t value) { impl_->cp0_writes.push_back({unsigned(reg), value}); }

bool Board::write_memory(uint32_t addr, const void* data, uint32_t len) {
    uint32_t off;
    if (!impl_->ram_offset(addr, len, &off)) return false;
    std::memcpy(&impl_->ram[off], data, len);
    // The bytes went straight into host memory behind the emulator's back. Code already translated
    // from that range has to be dropped, or the old instructions would go on running.
    if (impl_->ran) uc_ctl_remove_cache(impl_->uc, addr, uint64_t(addr) + len);
    return true;
}

bool Board::fill_memory(uint32_t addr, uint8_t byte, uint32_t len) {
    uint32_t off;
    if (!impl_->ram_offset(addr, len, &off)) return false;
    std::memset(&impl_->ram[off], byte, len);
    return true;
}

std::vector<uint8_t> Board::read_bytes(uint32_t addr, uint32_t len) const {
    uint32_t off;
    // An empty result stands for a range outside RAM, but a length of 0 gives the same.
    if (!impl_->ram_offset(addr, len, &off)) return {};
    return std::vector<uint8_t>(impl_->ram.begin() + off, impl_->ram.begin() + off + len);
}

uint32_t Board::read_word(uint32_t addr) const { return impl_->word_at(addr); }

void Board::set_thre_script(const std::vector<bool>& thre) {
    impl_->thre_script = thre;
    impl_->thre_next = 0;
}

// The range takes effect when run installs its hooks, so it has to be given before that. The end
// is exclusive.
void Board::record_stores(uint32_t begin, uint32_t end) { impl_->store_ranges.push_back({begin, end}); }

// Sets CP0 through the stub, installs the hooks, writes the start registers, runs to the hand-off
// and, if wanted, on into the kernel. Counts and logs are not reset and the hooks are added on
// every call, so a board serves for one run, with loading and every request for counting or
// tracing made before it.
RunResult Board::run(const RunLimits& limits) {
    Impl& b = *impl_;
    RunResult r;
    auto error = [&](const std::string& message) {
        r.outcome = Outcome::Fault;
        r.message = message;
        return r;
    };
    if (!b.setup_error.empty()) return error(b.setup_error);
    if (b.image_size == 0) return error("nothing loaded");
    uc_engine* uc = b.uc;

    // The stand-in boot loader: leave the CP0 registers as asked, Status last
    // so that its mode does not apply to the rest of the stub.
    if (!b.cp0_writes.empty()) {
        std::vector<uint32_t> code;
        std::vector<std::pair<unsigned, uint32_t>> ordered;
        for (auto& w : b.cp0_writes)
            if (w.first != CP0_STATUS) ordered.push_back(w);
        for (auto& w : b.cp0_writes)
            if (w.first == CP0_STATUS) ordered.push_back(w);
        for (auto& [reg, value] : ordered) {
            // Two instructions build any 32-bit value: for 0x12345678, lui sets 0x1234 in the
            // upper half and ori fills in 0x5678. ori does not extend the sign, so the upper half
            // needs no correction.
            code.push_back(enc_lui(T0, value >> 16));
            code.push_back(enc_ori(T0, T0, value));
            code.push_back(enc_mtc0(T0, reg));
            // The barrier makes the CP0 write take effect before the next instruction depends on
            // it.
            code.push_back(kEhb);
        }
        if (!b.run_rom(kRomBase, code)) return error("the stand-in boot loader could not set CP0");
    }

    uc_hook h;
    // A range whose begin, 1, is above its end, 0, tells the emulator to call the hook for every
    // address.
    uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Impl::on_block), &b, 1, 0);
    uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::on_kernel_entry), &b, uint64_t(KERNEL_LOAD_ADDR),
                uint64_t(KERNEL_LOAD_ADDR));
    uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::on_intr), &b, 1, 0);
    uc_hook_add(uc, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&Impl::on_invalid_insn), &b, 1, 0);
    uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Impl::on_bad_mem), &b, 1, 0);
    if (b.config.tracing == Tracing::All) {
        uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::on_code), &b, uint64_t(kRamBase),
                    uint64_t(kRamBase) + b.ram.size() - 1);
    } else if (b.config.tracing == Tracing::Image) {
        for (uint32_t a : b.code_scan)
            uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::on_code), &b, uint64_t(a), uint64_t(a));
    }
    if (b.config.cycles) {
        // After on_kernel_entry, so that the kernel's first instruction is not counted.
        b.cycle_stats.by_bucket.assign(b.bounds.empty() ? 1 : b.range_counts.size(), Cost());
        uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::on_cycle), &b, 1, 0);
        uc_hook_add(uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Impl::on_access), &b,
                    uint64_t(kRamBase), uint64_t(0x9FFFFFFF));
    }
    if (!b.word_stores.empty())
        uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Impl::on_word_store), &b,
                    uint64_t(b.word_stores_begin), uint64_t(b.word_stores_begin) + 4 * b.word_stores.size() - 1);
    // The hook's handle is kept in load_hook, unlike the others, because on_first_load removes the
    // hook after its first hit. Ends are inclusive for the emulator, hence the -1.
    if (b.load_watch.second > b.load_watch.first)
        uc_hook_add(uc, &b.load_hook, UC_HOOK_MEM_READ, reinterpret_cast<void*>(&Impl::on_first_load), &b,
                    uint64_t(b.load_watch.first), uint64_t(b.load_watch.second) - 1);
    for (auto& [begin, end] : b.store_ranges)
        if (end > begin)
            uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Impl::on_write), &b, uint64_t(begin),
                        uint64_t(end) - 1);

    Registers start;
    for (unsigned i = 0; i < 32; ++i) start.gpr[i] = b.gpr[i];
    start.pc = b.entry;
    // Written after the CP0 stub, which used T0, and before the probe, which puts back what it
    // finds.
    b.write_gprs(start);
    b.entry_regs = start;
    b.entry_regs.cp0 = b.probe_cp0();

    // Raised after the stub and the probe, so that the counting hooks see nothing but the loaded
    // code. From here on run_rom lowers it for its own code.
    b.ran = true;
    b.max_insns = limits.max_insns;
    auto run_until_stop = [&](uint32_t from) {
        b.stopped = false;
        uc_err err = uc_emu_start(uc, from, kNoUntil, 0, 0);
        // on_block asked for a restart because the budget ends inside a block. None of that block
        // has run yet, so starting again at its first instruction repeats nothing.
        if (b.tail_pending && !b.stopped) {
            // Blocks already made have no call to the new hook.
            b.tail_pending = false;
            // Set before the restart, because on_block is called for the same block again and must
            // now leave the counting to on_tail_insn.
            b.tail = true;
            uc_hook_add(uc, &b.tail_hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::on_tail_insn), &b, 1, 0);
            uc_ctl_flush_tlb(uc);
            err = uc_emu_start(uc, b.tail_from, kNoUntil, 0, 0);
        }
        // Done after the emulator has returned, when the registers can be read as the faulting
        // instruction left them.
        if (b.exception >= 0 || b.memory_fault) b.name_fault();
        // No hook asked for this stop, so the emulator gave up by itself; its error text is the
        // only explanation there is.
        if (!b.stopped) {
            b.stopped = true;
            b.stop_outcome = Outcome::Fault;
            b.stop_pc = b.pc();
            b.stop_message = err != UC_ERR_OK ? std::string(uc_strerror(err)) : "emulation stopped unexpectedly";
        }
    };

    run_until_stop(b.entry);
    r.outcome = b.stop_outcome;
    r.pc = b.stop_pc;
    r.message = b.stop_message;
    if (b.stop_outcome == Outcome::Handoff) {
        b.handoff_regs = b.read_gprs();
        b.handoff_regs.pc = b.stop_pc;
        b.handoff_regs.cp0 = b.probe_cp0();
        // A copy of the whole RAM, made now because the kernel will write over the loader's
        // results once it goes on.
        if (b.config.snapshot_at_handoff || limits.stop_at_handoff) b.handoff_ram = b.ram;
        if (!limits.stop_at_handoff) {
            // Must be set before going on from the same address, or on_kernel_entry would be asked
            // about the hand-off again. The instruction budget is not renewed: the kernel gets
            // what the loader left of it. r.outcome stays Handoff and the kernel's own end goes
            // into separate fields.
            b.in_kernel = true;
            run_until_stop(b.stop_pc);
            r.kernel_outcome = b.stop_outcome;
            r.kernel_pc = b.stop_pc;
            r.kernel_message = b.stop_message;
        }
    }
    // With no hand-off, all the instructions counted belong to the time before it.
    if (!b.handoff) b.insns_at_handoff = b.insns;
    b.final_regs = b.read_gprs();
    if (b.handoff && limits.stop_at_handoff) b.final_regs.pc = b.stop_pc;
    b.final_regs.cp0 = b.probe_cp0();
    return r;
}

const Registers& Board::registers() const { return impl_->final_regs; }
const Registers& Board::entry_registers() const { return impl_->entry_regs; }
bool Board::handoff_seen() const { return impl_->handoff; }
const Registers& Board::handoff_registers() const { return impl_->handoff_regs; }

std::vector<uint8_t> Board::handoff_memory(uint32_t addr, uint32_t len) const {
    uint32_t off;
    // Empty as well when no snapshot was taken, either because the hand-off was not reached or
    // because neither the configuration nor the limits asked for one.
    if (impl_->handoff_ram.empty() || !impl_->ram_offset(addr, len, &off)) return {};
    return std::vector<uint8_t>(impl_->handoff_ram.begin() + off, impl_->handoff_ram.begin() + off + len);
}

const std::vector<UartAccess>& Board::uart_log() const { return impl_->uart_log; }
std::string Board::console() const {
    std::string s;
    // Only the low byte of the stored word is a character; thr_words gives the full words for
    // tests that care about the rest.
    for (uint32_t w : thr_words(impl_->uart_log)) s.push_back(char(w & 0xFF));
    return s;
}

std::vector<uint32_t> thr_words(const std::vector<UartAccess>& log) {
    std::vector<uint32_t> words;
    for (const UartAccess& a : log)
        if (a.kind == UartAccess::StoreThr) words.push_back(a.value);
    return words;
}

// In a cache event the register field holds the operation and the value field the address it was
// applied to.
std::vector<CacheOp> cache_ops(const std::vector<TraceEvent>& trace) {
    std::vector<CacheOp> ops;
    for (const TraceEvent& e : trace)
        if (e.kind == TraceEvent::Cache) ops.push_back({e.reg, e.value, e.pc});
    return ops;
}

std::vector<Store> stores(const std::vector<TraceEvent>& trace) {
    std::vector<Store> out;
    for (const TraceEvent& e : trace)
        if (e.kind == TraceEvent::Store) out.push_back({e.addr, e.reg, e.value, e.pc});
    return out;
}

uint64_t sync_count(const std::vector<TraceEvent>& trace) {
    uint64_t n = 0;
    for (const TraceEvent& e : trace) n += e.kind == TraceEvent::Sync;
    return n;
}
const std::vector<TraceEvent>& Board::trace() const { return impl_->trace; }
// Turns the ranges into sorted bounds with a bucket between each two neighbours, so bounds has one
// entry more than bucket_of, or both are empty. Empty ranges and buckets out of range are left
// out.
void Board::count_by_range(const std::vector<CountRange>& ranges, unsigned buckets) {
    Impl& b = *impl_;
    std::vector<CountRange> sorted;
    for (const auto& r : ranges)
        if (r.end > r.begin && r.bucket < buckets) sorted.push_back(r);
    std::sort(sorted.begin(), sorted.end(), [](const CountRange& x, const CountRange& y) { return x.begin < y.begin; });
    b.bounds.clear();
    b.bucket_of.clear();
    b.other = buckets;
    for (const auto& r : sorted) {
        // Overlaps go to the range that starts first.
        const uint32_t begin = b.bounds.empty() ? r.begin : std::max(r.begin, b.bounds.back());
        // The range lies wholly inside those already placed, so nothing is left of it.
        if (begin >= r.end) continue;
        if (b.bounds.empty() || begin > b.bounds.back()) {
            // Ranges 0x100 to 0x200 for bucket 0 and 0x400 to 0x500 for bucket 1, with two
            // buckets, give the bounds 0x100, 0x200, 0x400, 0x500 and the buckets 0, 2, 1, where 2
            // is the one for everything else.
            if (!b.bounds.empty()) b.bucket_of.push_back(buckets);  // the gap
            b.bounds.push_back(begin);
        }
        b.bucket_of.push_back(r.bucket);
        b.bounds.push_back(r.end);
    }
    b.range_counts.assign(buckets + 1, 0);
    // The remembered interval belongs to the old bounds; made empty, it cannot match and the next
    // block is looked up afresh.
    b.hit_begin = b.hit_end = 0;
}

const std::vector<uint64_t>& Board::range_counts() const { return impl_->range_counts; }

void Board::watch_first_load(uint32_t begin, uint32_t end) { impl_->load_watch = {begin, end}; }
const FirstLoad& Board::first_load() const { return impl_->first_load; }

void Board::count_word_stores(uint32_t begin, uint32_t end) {
    impl_->word_stores_begin = begin;
    // Rounded up, so a range of 10 bytes has 3 words. An empty or reversed range gives no words,
    // and run then installs no hook.
    impl_->word_stores.assign(end > begin ? (end - begin + 3) / 4 : 0, 0);
}

const std::vector<uint64_t>& Board::word_stores() const { return impl_->word_stores; }

const CycleStats& Board::cycle_stats() const {
    // The method is const but brings the model's totals into cycle_stats when asked. That is
    // possible because impl_ is a pointer and const does not carry over to what it points to.
    Impl& b = *impl_;
    b.cycle_stats.branches = b.model.branches();
    b.cycle_stats.mispredictions = b.model.mispredictions();
    b.cycle_stats.accesses = b.model.accesses();
    b.cycle_stats.misses = b.model.misses();
    b.cycle_stats.dirty_evictions = b.model.dirty_evictions();
    return b.cycle_stats;
}

std::vector<ProfileEntry> Board::profile() const {
    std::vector<ProfileEntry> out;
    for (const auto& [pc, e] : impl_->profile) out.push_back(e);
    // The map has no order of its own; sorting by link address puts the entries in the order of
    // the code.
    std::sort(out.begin(), out.end(), [](const ProfileEntry& x, const ProfileEntry& y) { return x.pc < y.pc; });
    return out;
}

// Includes the kernel's instructions when the run went on past the hand-off.
uint64_t Board::insn_count() const { return impl_->insns; }
uint64_t Board::insns_before_handoff() const { return impl_->insns_at_handoff; }

}  // namespace board
