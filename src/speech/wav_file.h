#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

namespace pralo {

// The WAV files that pass audio between capture, preprocessing, voice
// isolation, the meeting engine and the next start: one reader and one writer
// for all of them, the recording written as it records included. Files are
// never opened through a link; new ones get mode 0600.
namespace WavFile {

// What the reader takes: anything else is no audio of a microphone's.
inline constexpr int kLowestRate = 8000;
inline constexpr int kHighestRate = 192000;
inline constexpr int kMostChannels = 8;
// The header of the files the writer makes.
inline constexpr qint64 kHeaderBytes = 44;

struct Audio {
    std::vector<float> samples;  // interleaved frames
    double sampleRate = 0;
    int channels = 0;
    size_t frames() const { return channels > 0 ? samples.size() / size_t(channels) : 0; }
};

// How the writer stores samples: 32-bit float (what is recorded) or 16-bit
// PCM (the copies made for sending).
enum class Sample { Float32, Pcm16 };

// The header of a mono file of `frames` samples at `rate`, as the writer
// makes it.
QByteArray header(double rate, quint64 frames, Sample sample = Sample::Float32);

// Reads a file block by block, as float samples in -1..1 (interleaved
// frames): integer PCM of 8 to 32 bits or float of 32 or 64 bits, 1 to
// kMostChannels channels, kLowestRate to kHighestRate. What it holds comes
// from the file as it stands, never from the header alone: a header that
// claims more than the file holds gives what is there, and nothing is held
// in memory for what a header claims.
class Reader {
public:
    // Where the samples end: where the header's data size says (or the
    // file's end, when the file is shorter or the size is unknown), or at the
    // file's end whatever the header says, for a file written as it
    // recorded that a run's end cut short (its sizes possibly behind its
    // samples; the writer puts nothing after them).
    enum class End { AsTheHeaderSays, AtTheFilesEnd };

    Reader() = default;
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // False, with the reason, for what is no such audio: a link, not a
    // regular file, a header cut short or of another kind, a rate or a
    // number of channels out of bounds.
    bool open(const QString& path, QString* error = nullptr, End end = End::AsTheHeaderSays);
    double sampleRate() const { return rate_; }
    int channels() const { return channels_; }
    int64_t frames() const { return frames_; }
    // Up to `frames` frames into `interleaved`; how many were read, 0 at the
    // end, -1 on a read error (with the reason).
    int64_t read(float* interleaved, int64_t frames, QString* error = nullptr);
    // The next read starts at frame `frame` (at most frames()).
    void seek(int64_t frame);

private:
    void close();

    int fd_ = -1;
    double rate_ = 0;
    int channels_ = 0;
    int bits_ = 0;
    bool float_ = false;
    qint64 dataOffset_ = 0;
    int64_t frames_ = 0;
    int64_t done_ = 0;
    std::vector<char> raw_;
};

// Reads a whole file (see Reader). On failure returns none and puts the
// reason in `error`.
std::optional<Audio> read(const QString& path, QString* error = nullptr);

// Writes mono samples into a file as they come: each append puts the samples
// after those before and brings the header's sizes up to date, so the file
// reads whole at any moment (a run that ends between the two leaves the
// sizes behind; Reader's End::AtTheFilesEnd reads past them). Rates as
// Reader takes them.
class Writer {
public:
    Writer() = default;
    // Closes the file, which stays as it is.
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Makes the file with its header for no samples yet: a new one (an
    // existing file is never overwritten, so nothing planted at the name is
    // followed or clobbered), or in place of one of the same name
    // (`replace`; a link there is not followed). False, with the reason,
    // when it cannot be made.
    bool create(const QString& path, double rate, Sample sample = Sample::Float32,
                bool replace = false, QString* error = nullptr);
    // False, with the reason (errno kept), when the disk did not take them.
    bool append(const float* samples, size_t count, QString* error = nullptr);
    // Puts what was written on the disk itself (fdatasync), and the file's
    // name in its folder once after it was made or moved.
    bool sync(QString* error = nullptr);
    // Gives the file another name in the same folder (rename).
    bool moveTo(const QString& path, QString* error = nullptr);
    // Closes the file; false when closing reported a failed write.
    bool close(QString* error = nullptr);
    bool isOpen() const { return fd_ >= 0; }
    quint64 frames() const { return frames_; }
    const QString& path() const { return path_; }

private:
    bool writeSizes();

    int fd_ = -1;
    QString path_;
    Sample sample_ = Sample::Float32;
    quint64 frames_ = 0;
    bool nameSynced_ = false;
};

// Writes mono samples into a new file, as Writer does, in one go: with
// `sync`, on the disk itself before it returns. Returns false (with the
// reason) on failure and leaves no partial file behind.
bool writeFloat(const QString& path, const float* samples, size_t count, double sampleRate,
                QString* error = nullptr, bool sync = false);
// The same as 16-bit PCM; values beyond full scale are clipped, never wrapped.
bool writePcm16(const QString& path, const float* samples, size_t count, double sampleRate,
                QString* error = nullptr);

// Puts a file already written, and its name in its folder, on the disk
// itself (as after Writer::sync, for a file another writer made).
bool syncToDisk(const QString& path, QString* error = nullptr);

// The system's words for `error` (an errno), as the files' errors give them.
QString systemError(int error);

// Float sample to 16-bit: scaled by 32768 and clipped to the 16-bit range.
int16_t toPcm16(float sample);

// A file's size in bytes divided by 1024 (0 when it cannot be read).
qint64 sizeInKB(const QString& path);

}  // namespace WavFile
}  // namespace pralo
