// The simulated board: a big-endian MIPS32 24Kc on Unicorn with RAM in kseg0,
// the console UART as a recording device, and a stand-in for the board's boot
// loader that leaves registers and coprocessor 0 state as a test asks.
//
// Typical use in a test:
//     board::Board b;                          // 64 MiB of RAM at 0x80000000
//     std::string err;
//     auto elf = board::ElfImage::read(path, &err);
//     ASSERT_TRUE(elf && b.load_image(*elf, KERNEL_LOAD_ADDR, &err)) << err;
//     b.set_gpr(board::A0, uint32_t(-2));
//     b.set_cp0(board::Cp0::Status, 0x0040FF1F);
//     board::RunResult r = b.run();            // to a halt, fault or budget
//     EXPECT_EQ(r.outcome, board::Outcome::Halted);
//     EXPECT_EQ(board::cache_ops(b.trace()).size(), ...);
#ifndef TESTS_BOARD_BOARD_H
#define TESTS_BOARD_BOARD_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/mips.h"
#include "tests/board/elf_file.h"

#include "tests/board/timing_model.h"

namespace board {

// ---------------------------------------------------------------- ELF files

// A 32-bit big-endian MIPS executable: its first PT_LOAD segment, its entry
// and its symbols.
class ElfImage {
public:
    // Reads and checks the file. On failure returns nothing and puts a message
    // naming the file and the problem in *error.
    static std::optional<ElfImage> read(const std::string& path, std::string* error);

    const std::string& path() const { return path_; }
    uint32_t entry() const { return entry_; }
    uint32_t segment_vaddr() const { return vaddr_; }
    uint32_t segment_memsz() const { return memsz_; }
    // The segment's file bytes (p_filesz of them; memsz beyond it reads zero).
    const std::vector<uint8_t>& segment() const { return segment_; }
    const std::vector<ElfSymbol>& symbols() const { return symbols_; }
    // The value of the first symbol with this name.
    std::optional<uint32_t> symbol(const std::string& name) const;

private:
    std::string path_;
    uint32_t entry_ = 0, vaddr_ = 0, memsz_ = 0;
    std::vector<uint8_t> segment_;
    std::vector<ElfSymbol> symbols_;
};

// ---------------------------------------------------------------- the board

constexpr uint32_t kRamBase = 0x80000000;
constexpr uint32_t kDefaultRamSize = 64u << 20;
constexpr uint32_t kHaltWord = 0x1000FFFF;  // b . : a branch to itself
// How much of an image without a PAYLOAD_START symbol (a boot file) is taken
// as code by Tracing::Image: a payload's bytes would give many false matches.
constexpr uint32_t kImageScanLimit = 64u << 10;

// General-purpose registers by number, with the usual names.
enum Gpr : unsigned {
    ZERO = 0, AT, V0, V1, A0, A1, A2, A3, T0, T1, T2, T3, T4, T5, T6, T7,
    S0, S1, S2, S3, S4, S5, S6, S7, T8, T9, K0, K1, GP, SP, FP, RA,
};

// Coprocessor 0 registers the board's boot loader can leave behind, all at
// select 0.
enum class Cp0 : unsigned {
    Count = CP0_COUNT, Compare = CP0_COMPARE, Status = CP0_STATUS, Cause = CP0_CAUSE,
    Config = CP0_CONFIG, WatchLo = CP0_WATCHLO, WatchHi = CP0_WATCHHI,
};

struct Cp0State {
    uint32_t status = 0, cause = 0, config = 0, count = 0, compare = 0, watchlo = 0, watchhi = 0;
};

struct Registers {
    uint32_t gpr[32] = {};
    uint32_t pc = 0, hi = 0, lo = 0;
    Cp0State cp0;
};

enum class Outcome {
    Handoff,    // the kernel was entered (and, with stop_at_handoff, the run ended there)
    Halted,     // a branch to itself was reached
    Fault,      // an exception, a bad memory or UART access, an invalid instruction
    Budget,     // the instruction budget ran out
};

struct RunLimits {
    uint64_t max_insns = 200'000'000;  // the whole run, loader and kernel
    bool stop_at_handoff = false;
};

struct RunResult {
    Outcome outcome = Outcome::Fault;
    uint32_t pc = 0;                 // where it halted or faulted, or the last pc
    std::string message;             // what the fault was
    // After a hand-off with the kernel run on: how the kernel's run ended
    // (Handoff here means stop_at_handoff ended it).
    Outcome kernel_outcome = Outcome::Handoff;
    uint32_t kernel_pc = 0;
    std::string kernel_message;
};

struct UartAccess {
    enum Kind { LoadLsr, StoreThr } kind;
    uint32_t value;  // the status word returned, or the word stored
    uint32_t pc;
};

struct CacheOp {
    uint32_t op;    // the 5-bit operation field, e.g. 0x15 or 0x10
    uint32_t addr;  // base register + offset
    uint32_t pc;
};

struct Store {
    uint32_t addr;
    uint32_t size;   // 1, 2 or 4
    uint32_t value;
    uint32_t pc;
};

// One event of the run, in the order they happened: the cache, sync, ehb
// and mtc0 instructions that tracing records, every store to the UART's
// holding register, every store in a range given to record_stores(), and
// last the jump into the kernel.
struct TraceEvent {
    enum Kind { Cache, Sync, Ehb, Mtc0, UartStore, Store, Handoff } kind;
    uint32_t pc;     // Handoff: the jump instruction that entered the kernel
    uint32_t reg;    // Cache: the operation; Mtc0: the CP0 register number;
                     // Store: the size in bytes
    uint32_t sel;    // Mtc0: the select
    uint32_t value;  // Cache: the address; Mtc0: the value written (before the
                     // CPU model masks its read-only bits); UartStore, Store:
                     // the value stored; Handoff: the kernel's first address
    uint32_t addr = 0;  // Store: where
};

// An address range whose instructions count in one bucket.
struct CountRange {
    uint32_t begin = 0, end = 0;  // [begin, end)
    unsigned bucket = 0;
};

// The first load from a watched range.
struct FirstLoad {
    bool seen = false;
    uint32_t block = 0;  // where the block that made it begins (run address)
    uint32_t addr = 0;
    // The range counts before the block that made the load.
    std::vector<uint64_t> counts;
    // With Config::cycles: the cycle estimate by bucket up to the load.
    std::vector<Cost> costs;
};

// How cache, sync, ehb and mtc0 instructions are recorded.
enum class Tracing {
    Off,       // nothing recorded; fastest
    Image,     // the words of the loaded image's code that are such
               // instructions, at its run and link addresses (the code ends
               // at PAYLOAD_START when the ELF has that symbol, else after
               // kImageScanLimit bytes): exact for the loader's own code, cheap
    All,       // every instruction in RAM is checked: exact everywhere, slow
};

struct Config {
    uint32_t ram_size = kDefaultRamSize;  // from kRamBase
    Tracing tracing = Tracing::Image;
    // Keep a copy of the whole RAM at the hand-off (handoff_memory()).
    bool snapshot_at_handoff = false;
    // Estimate the cycles of the run before the hand-off (timing_model.h);
    // slows the run down several times.
    bool cycles = false;
};

// The cycle estimate of one run before the hand-off (Config::cycles).
struct CycleStats {
    Cost total;
    // By the buckets of count_by_range (buckets + 1 entries); only the
    // total when the board does not count by range.
    std::vector<Cost> by_bucket;
    uint64_t branches = 0, mispredictions = 0;
    uint64_t accesses = 0, misses = 0, dirty_evictions = 0;  // kseg0 loads and stores
};

// What the instructions at one address ran and cost (a link address for
// the loader's code while it still runs in its loaded copy).
struct ProfileEntry {
    uint32_t pc = 0;
    uint64_t count = 0;
    Cost cost;
};

class Board {
public:
    explicit Board(const Config& config = Config());
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Loading. The entry becomes the first instruction the boot loader jumps to.
    // The ELF's segment at addr (its own address: elf.segment_vaddr()); the
    // entry moves with it.
    bool load_image(const ElfImage& elf, uint32_t addr, std::string* error);
    // Raw bytes at addr, entered at addr.
    bool load_raw(const std::vector<uint8_t>& bytes, uint32_t addr, std::string* error);
    uint32_t entry() const;
    // Where the image was placed and how long it is (0 before a load).
    uint32_t image_addr() const;
    uint32_t image_size() const;

    // State the boot loader leaves. Every GPR not set reads zero at the entry;
    // the CP0 values not set are the CPU model's reset values.
    void set_gpr(unsigned reg, uint32_t value);
    // The stand-in boot loader writes these with mtc0, Status last, so the
    // CPU model's writable-bit masks apply: on the 24Kc model only K0 of
    // Config is writable, WatchLo's I, R and W bits are not, and Count and
    // Compare always read zero (use trace() to see what was written).
    void set_cp0(Cp0 reg, uint32_t value);

    // Memory (kseg0 or kseg1 addresses of RAM). Return false when outside it.
    bool write_memory(uint32_t addr, const void* data, uint32_t len);
    bool fill_memory(uint32_t addr, uint8_t byte, uint32_t len);
    std::vector<uint8_t> read_bytes(uint32_t addr, uint32_t len) const;  // empty if outside
    uint32_t read_word(uint32_t addr) const;                             // big-endian; 0 if outside

    // UART: the THRE answers of successive LSR loads, true = empty; once the
    // script is used up every load reports empty.
    void set_thre_script(const std::vector<bool>& thre);

    // Store recording in [begin, end); costs, so off unless a range is added.
    void record_stores(uint32_t begin, uint32_t end);

    // Run from the entry. May be called once per board.
    RunResult run(const RunLimits& limits = RunLimits());

    // Results.
    const Registers& registers() const;            // at the end of the run
    // As the stand-in boot loader left them at the entry: the GPRs set, and
    // the CP0 registers as the CPU model took the values asked for (the model
    // has read-only bits, see set_cp0).
    const Registers& entry_registers() const;
    bool handoff_seen() const;
    const Registers& handoff_registers() const;    // at the kernel's first instruction
    // The whole RAM as it was at the hand-off (needs snapshot_at_handoff, or
    // stop_at_handoff, in which case it is the RAM at the end).
    std::vector<uint8_t> handoff_memory(uint32_t addr, uint32_t len) const;

    // Every UART access in order: the status loads with what they read, and
    // the words stored to THR.
    const std::vector<UartAccess>& uart_log() const;
    // What the UART sent: the low byte of each word stored to THR.
    std::string console() const;
    // Every event, in order; cache_ops(), stores() and sync_count() below
    // take one kind out of it.
    const std::vector<TraceEvent>& trace() const;

    // Instructions run: all, and those before the hand-off (all if none).
    uint64_t insn_count() const;
    uint64_t insns_before_handoff() const;

    // Counting by address, before the hand-off (set up before run()). Each
    // executed block is split over the ranges it covers; instructions in no
    // range count in bucket `buckets`. Ranges are link addresses: while the
    // loader still runs in its loaded copy, a block there counts at the link
    // address of the same bytes. Only observes: nothing the program sees
    // changes.
    void count_by_range(const std::vector<CountRange>& ranges, unsigned buckets);
    const std::vector<uint64_t>& range_counts() const;  // buckets + 1 entries
    // Records the first load from [begin, end) before the hand-off.
    void watch_first_load(uint32_t begin, uint32_t end);
    const FirstLoad& first_load() const;

    // Counts the stores before the hand-off into [begin, end), word by
    // word (set up before run()).
    void count_word_stores(uint32_t begin, uint32_t end);
    const std::vector<uint64_t>& word_stores() const;  // one count per word

    // With Config::cycles: the estimate, and the profile by address in
    // ascending order.
    const CycleStats& cycle_stats() const;
    std::vector<ProfileEntry> profile() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

const char* outcome_name(Outcome outcome);

// The words a UART log shows stored to THR, in order.
std::vector<uint32_t> thr_words(const std::vector<UartAccess>& log);

// One kind of a run's events, in the order they ran: the cache operations,
// the stores (those record_stores asked for), and how many syncs there were.
std::vector<CacheOp> cache_ops(const std::vector<TraceEvent>& trace);
std::vector<Store> stores(const std::vector<TraceEvent>& trace);
uint64_t sync_count(const std::vector<TraceEvent>& trace);

// Parses a register value: decimal, 0x-hex, or negative (taken modulo 2^32).
std::optional<uint32_t> parse_value(const std::string& text);

}  // namespace board

#endif
