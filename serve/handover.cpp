/*
 * Moves records from the watch to the history through two rings indexed by free-running unsigned
 * positions. HandoverPut copies an entry and its texts in, then publishes it by storing written.
 * HandoverDrain passes each published entry to HistoryTake, then frees its texts and its slot.
 */
#include "serve/handover.h"

bool HandoverPut(Handover& h, const Record& record) {
    const unsigned w = h.written.load(std::memory_order_relaxed);
    // The positions only grow and wrap together, so their difference counts unread entries even
    // after they overflow.
    if (w - h.read.load(std::memory_order_acquire) >= HANDOVER_ENTRIES) {
        h.dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // A record's texts lie in one piece: where they would run past the ring's end, they start
    // again at its beginning, the end left unused.
    const unsigned need = static_cast<unsigned>(RecordTextBytes(record));
    const unsigned at = h.textsWritten % HANDOVER_TEXT_BYTES;
    // With at 262100 and need 100 the texts would pass the ring's end, so start skips 44 bytes to
    // the ring's next beginning.
    const unsigned start = h.textsWritten + (at + need > HANDOVER_TEXT_BYTES ? HANDOVER_TEXT_BYTES - at : 0);
    if (start + need - h.textsRead.load(std::memory_order_acquire) > HANDOVER_TEXT_BYTES) {
        h.dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    Entry& entry = h.entries[w % HANDOVER_ENTRIES];
    EntryFromRecord(entry, record, h.texts.get() + start % HANDOVER_TEXT_BYTES);
    entry.textStart = start;
    h.textsWritten = start + need;
    h.written.store(w + 1, std::memory_order_release);
    return true;
}

unsigned HandoverDrain(Handover& h, History& history) {
    const unsigned from = h.read.load(std::memory_order_relaxed);
    const unsigned w = h.written.load(std::memory_order_acquire);
    for (unsigned r = from; r != w; ++r) {
        const Entry& entry = h.entries[r % HANDOVER_ENTRIES];
        HistoryTake(history, entry, h.texts.get() + entry.textStart % HANDOVER_TEXT_BYTES);
        // The texts are released only after HistoryTake has copied them out, so the writer cannot
        // overwrite them while they are read.
        h.textsRead.store(entry.textStart + static_cast<unsigned>(entry.textBytes), std::memory_order_release);
        h.read.store(r + 1, std::memory_order_release);
    }
    history.handoverDropped = h.dropped.load(std::memory_order_relaxed);
    return w - from;
}
