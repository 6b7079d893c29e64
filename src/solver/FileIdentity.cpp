#include "solver/FileIdentity.h"

#include <QFile>

#include <sys/stat.h>

namespace siderama {

std::optional<FileIdentity> FileIdentity::of(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return FileIdentity{qint64(status.st_size), qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
                        quint64(status.st_ino)};
}

}  // namespace siderama
