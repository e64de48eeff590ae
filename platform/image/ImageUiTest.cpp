// Recognition of real screen-like text: the image is drawn with the toolkit
// so the test needs no image files.
#include <QFont>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "platform/image/QtImageCodec.h"
#include "platform/vision/TextRecognizer.h"
#include "tests/support/TestData.h"

namespace lumra {
namespace {

Raster drawn(const std::vector<std::pair<QPoint, QString>>& lines, QSize size) {
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font("DejaVu Sans");
    font.setPixelSize(28);
    p.setFont(font);
    p.setPen(Qt::black);
    for (auto& [at, text] : lines) p.drawText(at, text);
    p.end();
    Raster r(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) std::copy_n(image.constScanLine(y), image.width() * 4, r.at(0, y));
    return r;
}

TEST(Tesseract, ReadsLinesInReadingOrderWithBoxes) {
    LUMRA_NEED_DATA(TesseractRecognizer::available(), "no English model installed (tesseract-ocr-eng)");
    auto image = drawn({{{20, 120}, "Cancel the order"}, {{20, 50}, "Save changes"}}, {480, 160});
    auto lines = TesseractRecognizer().recognize(image);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 2u);
    // Boxes are normalized with the origin at the bottom: the upper line is higher.
    const TextLine* save = nullptr;
    const TextLine* cancel = nullptr;
    for (auto& l : *lines) (l.text.find("Save") != std::string::npos ? save : cancel) = &l;
    ASSERT_TRUE(save && cancel);
    EXPECT_EQ(save->text, "Save changes");
    EXPECT_EQ(cancel->text, "Cancel the order");
    EXPECT_GT(save->y, cancel->y);
    EXPECT_GT(save->width, 0.2);
    EXPECT_LT(save->x, 0.1);
}

TEST(Tesseract, BlankImageHasNoLines) {
    LUMRA_NEED_DATA(TesseractRecognizer::available(), "no English model installed (tesseract-ocr-eng)");
    auto lines = TesseractRecognizer().recognize(Raster(200, 100));
    ASSERT_TRUE(lines);
    EXPECT_TRUE(lines->empty());
    EXPECT_FALSE(TesseractRecognizer().recognize(Raster{}));
}

TEST(QtImageCodec, EncodesDecodesAndCuts) {
    QtImageCodec codec;
    Raster r(40, 20, 0x336699FF);
    *r.at(5, 5) = 255;
    auto png = codec.png(r);
    ASSERT_TRUE(png);
    auto back = codec.decode(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 40);
    EXPECT_EQ(back->rgba, r.rgba) << "PNG is lossless";
    auto jpeg = codec.jpeg(r, 0.85);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8");
    auto cut = codec.decode(*jpeg)->cut({30, 10, 20, 20});
    EXPECT_EQ(cut.width, 10);
    EXPECT_EQ(cut.height, 10);
    EXPECT_FALSE(codec.decode("not an image"));
    EXPECT_FALSE(codec.png(Raster{}));
}

}  // namespace
}  // namespace lumra
