#include "AnswerLedger.h"

#include <algorithm>
#include <cstring>

#include "FrameParser.h"

namespace pyl71 {
inline namespace PYL71_NS {

void AnswerLedger::Join(const OwedAnswers& carried) {
    owed_ = carried.count;
    known_ = std::min({carried.known, size_t{carried.count}, OwedAnswers::kKnownCodes});
    std::memcpy(codes_, carried.codes + (carried.known - known_), known_);
    timeoutPending_ = false;
    joined_ = true;
}

std::optional<OwedAnswers> AnswerLedger::Leave() const {
    if (!joined_) return std::nullopt;
    OwedAnswers out;
    out.count = owed_;
    out.known = known_;
    std::memcpy(out.codes, codes_, known_);
    return out;
}

void AnswerLedger::Sent(uint8_t code) {
    ++owed_;
    if (known_ == OwedAnswers::kKnownCodes) {
        std::memmove(codes_, codes_ + 1, known_ - 1);
        --known_;
    }
    codes_[known_++] = code;
    inFlightRecovery_ = recovering_;
}

void AnswerLedger::TimedOut() {
    timeoutPending_ = true;
    inFlightRecovery_ = false;
}

void AnswerLedger::KeepNewest() {
    if (owed_ > 1) DropOldest(owed_ - 1);
    timeoutPending_ = false;
}

int AnswerLedger::OldestOwed(uint8_t code) const {
    if (owed_ == 0 || owed_ > known_) return -1;
    for (size_t at = 0; at < known_; ++at)
        if (codes_[at] == code) return static_cast<int>(at);
    return -1;
}

void AnswerLedger::DropOldest(uint32_t n) {
    owed_ -= std::min(n, owed_);
    if (known_ > owed_) {
        std::memmove(codes_, codes_ + (known_ - owed_), owed_);
        known_ = owed_;
    }
}

void AnswerLedger::DropNewest() {
    --owed_;
    --known_;
}

bool AnswerLedger::TakesNewest() const {
    // Asked only for an answer with the newest request's code.
    if (syncing_ || inFlightRecovery_) return true;
    if (known_ > 0) {
        if (const int at = OldestOwed(codes_[known_ - 1]); at >= 0)
            return static_cast<uint32_t>(at) + 1 == owed_;
    }
    return !timeoutPending_ && owed_ <= 1;
}

bool AnswerLedger::Answered(uint8_t code) {
    const bool hadTimedOut = timeoutPending_;
    timeoutPending_ = false;
    const int at = OldestOwed(code);
    const bool newestHasCode = known_ > 0 && codes_[known_ - 1] == code;
    if (inFlightRecovery_ && newestHasCode && (at < 0 || static_cast<uint32_t>(at) + 1 < owed_)) {
        // An older owed request has the same code: the answer may be its (late) or
        // the recovery's (the older one lost). The recovery takes it, and the older
        // one stays owed; those before the oldest with this code are lost either way.
        if (at > 0) DropOldest(static_cast<uint32_t>(at));
        DropNewest();
        inFlightRecovery_ = false;
        return true;
    }
    if (at >= 0) {
        DropOldest(static_cast<uint32_t>(at) + 1);
        if (owed_ != 0) return false;
        inFlightRecovery_ = false;
        return true;
    }
    // Not every owed code is known: an answer that was given up on still arrives,
    // and the counter absorbs it, so that it cannot complete the request after it.
    DropOldest(1);
    return !hadTimedOut && owed_ == 0;
}

uint8_t AnswerLedger::SyncProbe() const {
    if (owed_ == 0) return 0;
    for (const uint8_t probe : {Command::kReadWord, Command::kReadProtect, Command::kReadData})
        if (std::find(codes_, codes_ + known_, probe) == codes_ + known_) return probe;
    return 0;
}

void AnswerLedger::BeginSync(uint8_t code) {
    Sent(code);
    syncing_ = true;
}

void AnswerLedger::EndSync(bool answered) {
    syncing_ = false;
    if (!answered) return;
    owed_ = 0;
    known_ = 0;
    timeoutPending_ = false;
}

OwedAnswers CarriedAnswers::Take(const std::string& port) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = byPort_.find(port);
    if (found == byPort_.end()) return {};
    const OwedAnswers owed = found->second;
    byPort_.erase(found);
    return owed;
}

void CarriedAnswers::Leave(const std::string& port, const OwedAnswers& owed) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (owed.count == 0)
        byPort_.erase(port);
    else
        byPort_[port] = owed;
}

CarriedAnswers& CarriedAnswers::Process() {
    static auto* carried = new CarriedAnswers;  // outlives every session
    return *carried;
}

}  // namespace PYL71_NS
}  // namespace pyl71
