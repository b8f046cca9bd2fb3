#include "platform/Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <unordered_map>

#include "platform/IniDocument.h"
#include "platform/Text.h"

namespace profile {
namespace {
constexpr std::size_t kMaxUnits = 258;   // a 259-unit buffer less its terminator

// What identifies one version of a file. Any writer changes at least one of these.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtim = {};
    timespec ctim = {};

    static FileStamp of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }
    bool operator==(const FileStamp& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtim.tv_sec == o.mtim.tv_sec &&
               mtim.tv_nsec == o.mtim.tv_nsec && ctim.tv_sec == o.ctim.tv_sec && ctim.tv_nsec == o.ctim.tv_nsec;
    }
};

long long nanos(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

struct CachedFile {
    FileStamp stamp;
    timespec readStart = {};
    std::shared_ptr<const IniDocument> doc;

    // File times come from a clock that ticks coarsely (and whole seconds on some file
    // systems), so a same-size rewrite within one tick of our read keeps every stamp
    // field. A file modified that close to our read is never trusted from the cache.
    bool trusted() const {
        long long margin = stamp.mtim.tv_nsec == 0 ? 2000000000LL : 50000000LL;
        return nanos(stamp.mtim) < nanos(readStart) - margin;
    }
};

enum class Load { Ok, Missing, Failed };

class ProfileCache {
public:
    // The parsed file at path, from the cache while the file is unchanged.
    std::shared_ptr<const IniDocument> load(const std::string& path, Load& result) {
        struct stat st = {};
        if (::stat(path.c_str(), &st) != 0) {
            files_.erase(path);
            result = errno == ENOENT || errno == ENOTDIR ? Load::Missing : Load::Failed;
            return nullptr;
        }
        if (!S_ISREG(st.st_mode)) {   // a FIFO or a device could block the read, a directory has no text
            files_.erase(path);
            result = Load::Failed;
            return nullptr;
        }
        auto it = files_.find(path);
        if (it != files_.end() && it->second.stamp == FileStamp::of(st) && it->second.trusted()) {
            result = Load::Ok;
            return it->second.doc;
        }
        CachedFile fresh;
        ::clock_gettime(CLOCK_REALTIME, &fresh.readStart);
        std::string text;
        if (!readFile(path, text, st)) {
            files_.erase(path);
            result = Load::Failed;
            return nullptr;
        }
        fresh.stamp = FileStamp::of(st);
        fresh.doc = std::make_shared<const IniDocument>(IniDocument::parse(std::move(text)));
        result = Load::Ok;
        return (files_[path] = std::move(fresh)).doc;
    }

    void forget(const std::string& path) { files_.erase(path); }

private:
    // Reads the whole file; st becomes the status of the file actually read.
    static bool readFile(const std::string& path, std::string& text, struct stat& st) {
        // Non-blocking, in case a FIFO took the regular file's place since the stat.
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return false;
        bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        char buf[65536];
        while (ok) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            text.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return ok;
    }

    std::unordered_map<std::string, CachedFile> files_;
};

ProfileCache& cache() {
    static ProfileCache c;
    return c;
}

std::string cutToLimit(const std::string& s) {
    if (s.size() <= kMaxUnits) return s;   // never more UTF-16 units than UTF-8 bytes
    std::u16string units = text::fromUtf8(s);
    if (units.size() <= kMaxUnits) return s;
    return text::toUtf8(text::cutUnits(units, kMaxUnits));
}

// The decimal number with optional sign at the start of s; 0 when there is none.
// Numbers beyond the int range saturate.
int leadingInt(const std::string& s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long long value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        value = value * 10 + (s[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) return static_cast<int>(-value);
    return static_cast<int>(value > INT_MAX ? INT_MAX : value);
}

// The file to replace: the target of a symbolic link, so the link itself survives.
std::string replacementTarget(const std::string& path) {
    struct stat st = {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string target = resolved;
    std::free(resolved);
    return target;
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes through a temporary file beside the target and renames it over the target, so
// a reader (or a crash) sees either the old file or the new one, never a part.
bool replaceFile(const std::string& path, const std::string& data) {
    std::string target = replacementTarget(path);
    std::string temp = target + ".tmp-XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    struct stat old = {};
    bool ok = writeAll(fd, data);
    if (ok && ::stat(target.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// Applies edit to the file's current text and replaces the file if that changed it.
bool rewrite(const std::string& path, const std::function<bool(IniDocument&)>& edit) {
    ProfileCache& c = cache();
    Load result;
    std::shared_ptr<const IniDocument> doc = c.load(path, result);
    if (result == Load::Failed) return false;   // never replace a file we could not read
    IniDocument edited = doc ? *doc : IniDocument();
    if (!edit(edited)) return false;
    std::string data = edited.text();
    if (doc && data == doc->text()) return true;   // nothing changes
    c.forget(path);
    return replaceFile(path, data);
}
}  // namespace

Reader::Reader(const std::string& path) {
    ProfileCache& c = cache();
    Load result;
    doc_ = c.load(path, result);
}

std::string Reader::getString(const std::string& section, const std::string& key, const std::string& def) const {
    const std::string* value = doc_ ? doc_->find(section, key) : nullptr;
    return cutToLimit(value ? *value : def);
}

int Reader::getInt(const std::string& section, const std::string& key, int def) const {
    const std::string* value = doc_ ? doc_->find(section, key) : nullptr;
    return value ? leadingInt(*value) : def;
}

std::string getString(const std::string& path, const std::string& section, const std::string& key,
                      const std::string& def) {
    return Reader(path).getString(section, key, def);
}

int getInt(const std::string& path, const std::string& section, const std::string& key, int def) {
    return Reader(path).getInt(section, key, def);
}

bool writeString(const std::string& path, const std::string& section, const std::string& key,
                 const std::string& value) {
    return rewrite(path, [&](IniDocument& doc) { return doc.set(section, key, value); });
}

bool Writer::commit() {
    return rewrite(path_, [&](IniDocument& doc) { return doc.setAll(assignments_); });
}
}  // namespace profile
