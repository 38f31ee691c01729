/*
 * Lists scanners and takes one page through the SANE library. ScanOnePage opens the library and
 * the device, sets colour mode and then resolution, and lets Acquire read the frames and decode
 * them into the page's raster. The guards release in reverse order of their making: the scan is
 * cancelled, the device closed, the library shut down. Nothing is kept between calls.
 */
#include "scan/SaneScanner.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "common/OwnerPtr.h"

namespace qse::scan {
namespace {

// The largest side of an image the page writer takes.
constexpr int kMaxSide = 32767;
// A three-pass scan sends one frame for each colour.
constexpr int kMaxFrames = 3;
// The most one read asks for.
constexpr std::size_t kReadChunk = 1 << 20;

// The library, initialised for one scan and shut down after it.
class SaneLibrary {
public:
    // No authorisation callback is passed, so a device that demands a password gets none.
    SaneLibrary() : status_(sane_init(nullptr, nullptr)) {}
    ~SaneLibrary() {
        if (status_ == SANE_STATUS_GOOD) sane_exit();
    }
    SaneLibrary(const SaneLibrary&) = delete;
    SaneLibrary& operator=(const SaneLibrary&) = delete;
    SANE_Status status() const { return status_; }

private:
    SANE_Status status_;
};

using DeviceHandle = OwnerPtr<void, sane_close>;

// Ends the device's scan, however acquisition ended.
class ScanInProgress {
public:
    explicit ScanInProgress(SANE_Handle handle) : handle_(handle) {}
    // SANE wants this call after a complete page too, not just to abort one. It must not come
    // between the frames of a three-pass scan, which is why the guard spans the whole loop in
    // Acquire.
    ~ScanInProgress() { sane_cancel(handle_); }
    ScanInProgress(const ScanInProgress&) = delete;
    ScanInProgress& operator=(const ScanInProgress&) = delete;

private:
    SANE_Handle handle_;
};

struct Option {
    SANE_Int index;
    const SANE_Option_Descriptor* descriptor;
};

// Option 0 holds the number of options, itself included: a count of 5 means that indices 1 to 4
// are searched. The descriptor belongs to the backend and must not be used after the device is
// closed.
std::optional<Option> FindOption(SANE_Handle handle, const char* name) {
    SANE_Int count = 0;
    if (!sane_get_option_descriptor(handle, 0) ||
        sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return std::nullopt;
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
        if (d && d->name && std::strcmp(d->name, name) == 0) return Option{i, d};
    }
    return std::nullopt;
}

// An option may be inactive because of another's setting, or readable only, as with a switch on
// the device.
bool Settable(const SANE_Option_Descriptor* d) {
    return SANE_OPTION_IS_ACTIVE(d->cap) && SANE_OPTION_IS_SETTABLE(d->cap);
}

// Colour, where the device's modes include it; otherwise its own mode.
void ChooseColourMode(SANE_Handle handle) {
    auto mode = FindOption(handle, SANE_NAME_SCAN_MODE);
    if (!mode || !Settable(mode->descriptor) || mode->descriptor->type != SANE_TYPE_STRING ||
        mode->descriptor->constraint_type != SANE_CONSTRAINT_STRING_LIST)
        return;
    const char* colour = SANE_VALUE_SCAN_MODE_COLOR;
    for (const SANE_String_Const* s = mode->descriptor->constraint.string_list; s && *s; ++s) {
        // The comparison is exact; a device that names its colour mode differently keeps the mode
        // it has.
        if (std::strcmp(*s, colour) != 0) continue;
        // A backend may read as many bytes as the option's size.
        std::vector<char> value(
            std::max<std::size_t>(std::size_t(std::max(mode->descriptor->size, 0)), std::strlen(colour) + 1));
        std::memcpy(value.data(), colour, std::strlen(colour) + 1);
        // The result is not needed: if the device refuses, it scans in its own mode, and LayoutOf
        // works from what the frames then declare.
        sane_control_option(handle, mode->index, SANE_ACTION_SET_VALUE, value.data(), nullptr);
        return;
    }
}

// The allowed value nearest to want.
double NearestAllowed(const SANE_Option_Descriptor* d, double want, double (*value)(SANE_Word)) {
    switch (d->constraint_type) {
        case SANE_CONSTRAINT_RANGE: {
            const SANE_Range* range = d->constraint.range;
            double low = value(range->min), high = value(range->max), step = value(range->quant);
            // std::clamp requires low <= high, so a reversed range is narrowed to its low end.
            double chosen = std::clamp(want, low, std::max(low, high));
            if (step > 0) {
                // Steps count from low, not from zero. With 50 to 320 in steps of 100 and 300
                // wanted, 2.5 steps round to 3, giving 350; that is past the end, so one step back
                // gives 250.
                chosen = low + std::round((chosen - low) / step) * step;
                if (chosen > high) chosen -= step;
            }
            return chosen;
        }
        case SANE_CONSTRAINT_WORD_LIST: {
            // The first word is the number of values after it. For {3, 150, 300, 600} and 400
            // wanted, the distances are 250, 100 and 200, so 300 is chosen. On a tie the earlier
            // value stays; an empty list gives want.
            const SANE_Word* list = d->constraint.word_list;
            double chosen = want, distance = INFINITY;
            for (SANE_Word i = 1; list && i <= list[0]; ++i) {
                double v = value(list[i]);
                if (std::fabs(v - want) < distance) {
                    distance = std::fabs(v - want);
                    chosen = v;
                }
            }
            return chosen;
        }
        default: return want;
    }
}

// The two readings of a word, picked by the option's type, let NearestAllowed work in plain dpi. A
// fixed-point word is the value times 65536, so 300 dpi is stored as 19660800.
double IntValue(SANE_Word w) {
    return double(w);
}
double FixedValue(SANE_Word w) {
    return SANE_UNFIX(w);
}

// Sets the resolution nearest to dpi that the device allows and gives the
// one it then scans at; dpi itself where the device does not tell.
double ChooseResolution(SANE_Handle handle, int dpi) {
    auto resolution = FindOption(handle, SANE_NAME_SCAN_RESOLUTION);
    if (!resolution) return dpi;
    const SANE_Option_Descriptor* d = resolution->descriptor;
    if (!SANE_OPTION_IS_ACTIVE(d->cap) || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) ||
        d->size < SANE_Int(sizeof(SANE_Word)))
        return dpi;
    const bool fixed = d->type == SANE_TYPE_FIXED;
    auto value = fixed ? &FixedValue : &IntValue;
    // Words carry a fixed-point value below 32768.
    const double want = fixed ? std::min(double(dpi), 32767.0) : double(dpi);
    // The size is in bytes and may cover several words: 8 bytes make two, both set alike. The size
    // check above guarantees that words[0] exists.
    std::vector<SANE_Word> words(std::size_t(d->size) / sizeof(SANE_Word));
    if (SANE_OPTION_IS_SETTABLE(d->cap)) {
        double chosen = NearestAllowed(d, want, value);
        std::fill(words.begin(), words.end(), fixed ? SANE_FIX(chosen) : SANE_Word(std::lround(chosen)));
        sane_control_option(handle, resolution->index, SANE_ACTION_SET_VALUE, words.data(), nullptr);
    }
    // The value is read back whether or not setting it worked, since the backend may round or
    // refuse it. A result of zero or less is rejected because the page's width is later computed
    // by dividing by it.
    if (sane_control_option(handle, resolution->index, SANE_ACTION_GET_VALUE, words.data(), nullptr) ==
            SANE_STATUS_GOOD &&
        value(words[0]) > 0)
        return value(words[0]);
    return dpi;
}

std::optional<FrameLayout> LayoutOf(const SANE_Parameters& p) {
    FrameKind kind;
    switch (p.format) {
        case SANE_FRAME_GRAY: kind = FrameKind::Gray; break;
        case SANE_FRAME_RGB: kind = FrameKind::Rgb; break;
        case SANE_FRAME_RED: kind = FrameKind::Red; break;
        case SANE_FRAME_GREEN: kind = FrameKind::Green; break;
        case SANE_FRAME_BLUE: kind = FrameKind::Blue; break;
        default: return std::nullopt;
    }
    FrameLayout layout{kind, p.depth, p.pixels_per_line, p.bytes_per_line};
    // A line count of -1 means that the length is not known before the end. IsDecodable has to
    // pass here, as ReadFrame and Acquire divide by the line length.
    if (!IsDecodable(layout) || p.pixels_per_line > kMaxSide || p.lines == 0 || p.lines < -1 || p.lines > kMaxSide)
        return std::nullopt;
    return layout;
}

// Reads one frame to its end. Of a frame whose length is known, what comes
// past it is read and dropped; one of unknown length grows up to the
// largest image. Only whole lines are kept.
SANE_Status ReadFrame(SANE_Handle handle, const SANE_Parameters& p, std::vector<unsigned char>& data) {
    const std::size_t stride = std::size_t(p.bytes_per_line);
    const std::size_t largest = stride * std::size_t(kMaxSide);
    const bool known = p.lines > 0;
    // For an unknown length the buffer starts at 64 lines and doubles when full, with the last
    // step capped at 32767 lines.
    data.assign(known ? stride * std::size_t(p.lines) : std::min(largest, stride * 64), 0);
    std::vector<unsigned char> dropped;
    std::size_t have = 0;
    for (;;) {
        if (have == data.size() && !known) {
            if (data.size() == largest) return SANE_STATUS_NO_MEM;
            data.resize(std::min(largest, data.size() * 2));
        }
        // False only when a frame of known length is full. Reading goes on into the spare buffer
        // because SANE expects a frame to be read to its end before the next one starts.
        const bool keep = have < data.size();
        if (!keep) dropped.resize(kReadChunk);
        unsigned char* into = keep ? data.data() + have : dropped.data();
        const std::size_t room = std::min(keep ? data.size() - have : dropped.size(), kReadChunk);
        SANE_Int got = 0;
        SANE_Status status = sane_read(handle, into, SANE_Int(room), &got);
        if (status == SANE_STATUS_EOF) break;
        if (status != SANE_STATUS_GOOD) return status;
        if (got < 0 || std::size_t(got) > room) return SANE_STATUS_IO_ERROR;
        if (keep) have += std::size_t(got);
    }
    // Cuts a partial last line: 1000 bytes with a stride of 300 leave 900. A known frame that
    // ended early is shortened here as well.
    data.resize(have - have % stride);
    return SANE_STATUS_GOOD;
}

ScanOutcome Acquire(SANE_Handle handle, ScannedPage& page) {
    ScanInProgress scan(handle);
    for (int frame = 0; frame < kMaxFrames; ++frame) {
        SANE_Status status = sane_start(handle);
        SANE_Parameters p{};
        // Only after sane_start are the parameters exact; before it they are an estimate.
        if (status == SANE_STATUS_GOOD) status = sane_get_parameters(handle, &p);
        if (status != SANE_STATUS_GOOD) return OutcomeOfStatus(status);
        auto layout = LayoutOf(p);
        if (!layout) return ScanOutcome::Failed;
        const bool whole = layout->kind == FrameKind::Gray || layout->kind == FrameKind::Rgb;
        // Later frames must be single colours of the first one's width, as DecodeFrame requires
        // the layout to be as wide as the raster.
        if (frame > 0 && (whole || layout->pixelsPerLine != page.raster.width)) return ScanOutcome::Failed;

        std::vector<unsigned char> data;
        status = ReadFrame(handle, p, data);
        if (status != SANE_STATUS_GOOD) return OutcomeOfStatus(status);
        const std::size_t lines = data.size() / std::size_t(layout->bytesPerLine);
        if (frame == 0) {
            if (lines == 0) return ScanOutcome::Failed;
            // Starts black, since a single-colour frame fills only its own channel. The raster
            // points into this vector, so it must not be resized while the raster is in use.
            page.pixels.assign(std::size_t(layout->pixelsPerLine) * lines, 0);
            page.raster = Raster{layout->pixelsPerLine, int(lines), page.pixels.data()};
        }
        DecodeFrame(*layout, data, page.raster);
        // A gray or RGB frame completes the page by itself; single colours go on until the device
        // marks the last.
        if (whole || p.last_frame) return ScanOutcome::Ok;
    }
    // A device that never ends its frames.
    return ScanOutcome::Failed;
}

}  // namespace

// No value means that the library failed, an empty list that it found nothing. Names are copied
// into strings because the library owns the device list and is shut down on return.
std::optional<std::vector<DeviceEntry>> ListDevices() {
    SaneLibrary library;
    if (library.status() != SANE_STATUS_GOOD) return std::nullopt;
    const SANE_Device** devices = nullptr;
    if (sane_get_devices(&devices, SANE_FALSE) != SANE_STATUS_GOOD) return std::nullopt;
    std::vector<DeviceEntry> list;
    for (const SANE_Device** d = devices; d && *d; ++d) {
        if (!(*d)->name || !*(*d)->name) continue;
        std::string label;
        for (const char* part : {(*d)->vendor, (*d)->model})
            if (part && *part) label += (label.empty() ? "" : " ") + std::string(part);
        // Maker "M", model "X1" and name "net:x1" give "M X1 (net:x1)"; with neither maker nor
        // model the name stands alone.
        label += label.empty() ? (*d)->name : " (" + std::string((*d)->name) + ")";
        list.push_back({(*d)->name, std::move(label)});
    }
    return list;
}

ScanOutcome ScanOnePage(int dpi, const std::string& deviceName, ScannedPage& page) {
    SaneLibrary library;
    if (library.status() != SANE_STATUS_GOOD) return ScanOutcome::Failed;
    std::string name = deviceName;
    if (name.empty()) {
        const SANE_Device** devices = nullptr;
        if (sane_get_devices(&devices, SANE_FALSE) != SANE_STATUS_GOOD || !devices || !devices[0] || !devices[0]->name)
            return ScanOutcome::Failed;
        name = devices[0]->name;
    }
    SANE_Handle raw = nullptr;
    SANE_Status status = sane_open(name.c_str(), &raw);
    if (status != SANE_STATUS_GOOD) return OutcomeOfStatus(status);
    if (!raw) return ScanOutcome::Failed;
    // Declared after the library, so the device is closed before sane_exit runs.
    DeviceHandle device(raw);

    // Mode comes first because setting one option can change others; the resolution is then looked
    // up and read back as it finally stands.
    ChooseColourMode(device.get());
    page.dpi = ChooseResolution(device.get(), dpi);
    return Acquire(device.get(), page);
}

}  // namespace qse::scan
