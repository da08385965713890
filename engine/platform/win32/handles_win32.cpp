// The handle table: numbers handed out in blocks that never move, so a
// number's handle and position are read without the lock.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "win32.h"

namespace harvelin::platform::win32 {

namespace {

struct Slot {
    HANDLE handle = INVALID_HANDLE_VALUE;
    int64_t position = 0;
    std::wstring path;
    bool temporaryMarks = false;
};

constexpr int kBlockSize = 1024;
constexpr int kBlocks = 64;

struct Table {
    std::mutex lock;
    std::array<std::atomic<Slot*>, kBlocks> blocks{};
    std::vector<int> free;
    int next = 0;
};

Table& TheTable() {
    static Table* table = new Table;  // lives until the process ends
    return *table;
}

// A number of no open handle (kNoHandle) reads as a slot with no handle, so a
// call on a closed file fails as the system fails it.
Slot& SlotOf(NativeHandle number) {
    thread_local Slot none;
    if (number < 0) {
        none = Slot();
        return none;
    }
    return TheTable().blocks[number / kBlockSize].load(
        std::memory_order_acquire)[number % kBlockSize];
}

}  // namespace

NativeHandle Adopt(HANDLE handle, std::wstring path) {
    Table& table = TheTable();
    int number = -1;
    {
        std::lock_guard<std::mutex> hold(table.lock);
        if (!table.free.empty()) {
            number = table.free.back();
            table.free.pop_back();
        } else if (table.next < kBlockSize * kBlocks) {
            number = table.next++;
            auto& block = table.blocks[number / kBlockSize];
            if (block.load(std::memory_order_relaxed) == nullptr)
                block.store(new Slot[kBlockSize], std::memory_order_release);
        }
    }
    if (number < 0) {
        CloseHandle(handle);
        return kNoHandle;
    }
    Slot& slot = SlotOf(number);
    slot.handle = handle;
    slot.position = 0;
    slot.path = std::move(path);
    slot.temporaryMarks = false;
    return number;
}

HANDLE HandleOf(NativeHandle number) {
    return SlotOf(number).handle;
}

int64_t& PositionOf(NativeHandle number) {
    return SlotOf(number).position;
}

const std::wstring& PathOf(NativeHandle number) {
    return SlotOf(number).path;
}

void SetTemporaryMarks(NativeHandle number, bool marked) {
    SlotOf(number).temporaryMarks = marked;
}

bool HasTemporaryMarks(NativeHandle number) {
    return SlotOf(number).temporaryMarks;
}

bool Release(NativeHandle number) {
    if (number < 0)
        return true;
    Slot& slot = SlotOf(number);
    const bool closed = CloseHandle(slot.handle) != 0;
    slot.handle = INVALID_HANDLE_VALUE;
    slot.path.clear();
    Table& table = TheTable();
    std::lock_guard<std::mutex> hold(table.lock);
    table.free.push_back(static_cast<int>(number));
    return closed;
}

}  // namespace harvelin::platform::win32
