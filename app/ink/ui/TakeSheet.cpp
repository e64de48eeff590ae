#include "app/ink/ui/TakeSheet.h"

#include <cmath>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/startup/FolderPath.h"
#include "app/startup/Timeline.h"
#include "app/window/AppFont.h"
#include "platform/store/Files.h"
#include "platform/store/Json.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace lumra {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::optional<json> object(const fs::path& file) {
    std::error_code ec;
    return Json::readObject(file, ec, nullptr, Json::maxFileBytes, Files::Links::refuse);
}

std::string transcriptState(const fs::path& dir) {
    auto meta = object(dir / "meta.json");
    if (!meta) return "";
    auto t = meta->find("transcript");
    return t != meta->end() && t->is_string() ? t->get<std::string>() : "";
}

// The words of one row, laid out as the sheet draws them.
std::unique_ptr<QTextDocument> textOf(const std::string& text) {
    auto doc = std::make_unique<QTextDocument>();
    doc->setDocumentMargin(0);
    doc->setDefaultFont(AppFont::lumra(17));
    doc->setTextWidth(TakeSheet::textWidth);
    QTextCursor cursor(doc.get());
    QTextBlockFormat block;
    block.setLineHeight(TakeSheet::lineHeight, QTextBlockFormat::FixedHeight);
    cursor.setBlockFormat(block);
    QTextCharFormat chars;
    chars.setForeground(Qt::white);
    cursor.insertText(QString::fromStdString(text), chars);
    return doc;
}

struct Said {
    std::unique_ptr<QTextDocument> doc;
};
struct Still {
    QImage image;
    double w = 0, h = 0;
};
struct Row {
    std::variant<Said, Still> kind;
    double height = 0;
};

std::optional<QByteArray> draw(const std::vector<Row>& rows, double total, double scale) {
    int pw = int(std::ceil(TakeSheet::width * scale)), ph = int(std::ceil(total * scale));
    QImage image(pw, ph, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) return std::nullopt;
    image.fill(QColor(26, 26, 26));
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.scale(scale, scale);
        double y = TakeSheet::margin;
        for (const auto& row : rows) {
            if (auto* said = std::get_if<Said>(&row.kind)) {
                p.save();
                p.translate(TakeSheet::margin, y + TakeSheet::textPad);
                said->doc->drawContents(&p, QRectF(0, 0, TakeSheet::textWidth, row.height - 2 * TakeSheet::textPad));
                p.restore();
            } else {
                const auto& still = std::get<Still>(row.kind);
                QRectF card(TakeSheet::margin, y + 9, still.w + 18, still.h + 18);
                QPainterPath fill;
                fill.addRoundedRect(card, 14, 14);
                p.fillPath(fill, QColor(255, 255, 255, int(std::lround(255 * 0.04))));
                QPainterPath edge;
                edge.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 13.5, 13.5);
                p.setPen(QPen(QColor(255, 255, 255, int(std::lround(255 * 0.08))), 1));
                p.setBrush(Qt::NoBrush);
                p.drawPath(edge);
                QRectF at(TakeSheet::margin + 9, y + 18, still.w, still.h);
                QPainterPath clip;
                clip.addRoundedRect(at, 8, 8);
                p.save();
                p.setClipPath(clip);
                p.drawImage(at, still.image);
                p.restore();
            }
            y += row.height;
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || png.isEmpty()) return std::nullopt;
    return png;
}

}  // namespace

bool TakeSheet::ready(const fs::path& dir) {
    auto session = object(dir / "session.json");
    if (!session) return false;
    auto marks = session->find("annotations");
    if (marks == session->end() || !marks->is_array() || marks->empty()) return false;
    if (transcriptState(dir) == "pending") return false;
    std::error_code ec;
    for (auto& a : *marks) {
        if (!a.is_object()) return false;
        auto crop = a.find("crop");
        if (crop == a.end() || !crop->is_string() || crop->get<std::string>().empty()) continue;
        auto path = FolderPath::inside(dir, crop->get<std::string>());
        if (!path || !fs::exists(*path, ec)) return false;
    }
    return true;
}

std::optional<TakeSheet::Sheet> TakeSheet::make(const fs::path& dir) {
    auto session = object(dir / "session.json");
    if (!session) return std::nullopt;
    json marks = json::array();
    auto list = session->find("annotations");
    if (list != session->end() && list->is_array())
        for (auto& a : *list)
            if (a.is_object()) marks.push_back(a);

    std::vector<Row> rows;
    bool anyStill = false;
    for (const auto& item : Timeline::items(dir, transcriptState(dir), marks)) {
        if (item.kind == Timeline::Item::Kind::said) {
            auto doc = textOf(item.text);
            double h = std::max(lineHeight, std::ceil(doc->size().height())) + 2 * textPad;
            rows.push_back({Said{std::move(doc)}, h});
            continue;
        }
        if (item.crop.empty()) continue;
        auto path = FolderPath::inside(dir, item.crop);
        if (!path) continue;
        std::error_code ec;
        auto bytes = Files::read(*path, ec, 64u << 20);
        if (!bytes) continue;
        QImage image;
        if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), qsizetype(bytes->size()))) continue;
        // Crops are stored at twice the point size; shown no larger than that.
        double w = image.width() / 2.0, h = image.height() / 2.0;
        double fit = std::min({1.0, stillMaxWidth / w, stillMaxHeight / h});
        w = std::floor(w * fit);
        h = std::floor(h * fit);
        if (w < 1 || h < 1) continue;
        rows.push_back({Still{std::move(image), w, h}, h + 49});
        anyStill = true;
    }
    if (!anyStill) return std::nullopt;
    double total = 2 * margin;
    for (auto& r : rows) total += r.height;
    double scale = std::min(maxPixelsHigh / total, 2.0);
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto png = draw(rows, total, scale);
        if (!png) return std::nullopt;
        if (std::size_t(png->size()) <= maxBytes)
            return Sheet{std::string(png->constData(), std::size_t(png->size())), int(std::ceil(width * scale)),
                         int(std::ceil(total * scale))};
        scale *= 0.8;
    }
    return std::nullopt;
}

}  // namespace lumra
