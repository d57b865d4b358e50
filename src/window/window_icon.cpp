#include "window_icon.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QPixmap>

#include <stdexcept>

namespace tavrelon {

QIcon window_icon() {
    QFile text(":/assets/icon.ico.base64");
    if (!text.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("window icon missing from the program");
    }
    const QByteArray ico =
        QByteArray::fromBase64(text.readAll().trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    const QImage image = QImage::fromData(ico, "ICO");
    if (ico.isEmpty() || image.isNull()) {
        throw std::runtime_error("window icon cannot be decoded");
    }
    return QIcon(QPixmap::fromImage(image));
}

}  // namespace tavrelon
