/*
 * Turns a Markdown guide into an A4 PDF with Qt. The text is parsed into a QTextDocument, styled
 * block by block, given its SVG pictures as rasters, laid out at page size and painted page by
 * page between a head and a foot. The order is fixed: styles and pictures change heights, so they
 * come before the check of headings near a page end, and pages are counted after it. Output goes
 * through a QSaveFile, so the target is replaced only by the final commit.
 */
#include "HelpPdfWriter.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSvgRenderer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <cmath>

namespace {

// The artwork's colours, so that the guide looks like the program.
const QColor kNavy(0x24, 0x52, 0x7a);
const QColor kRule(0xc9, 0xd1, 0xd9);
const QColor kGrey(0x5b, 0x66, 0x70);
const QColor kCodeBackground(0xf1, 0xf4, 0xf6);
const QColor kHeaderBackground(0xe6, 0xeb, 0xef);

// Height of the bands kept free above and below the body on each page. The same constants size the
// body and place the rules and the page number, so a change here moves them together.
constexpr double kHeadMm = 17.0;
constexpr double kFootMm = 12.0;
// Qt substitutes another font if this family is not installed, which changes line breaks and the
// number of pages.
const QString kFamily = QStringLiteral("DejaVu Sans");
const QString kMonospaceFamily = QStringLiteral("DejaVu Sans Mono");

void styleTable(QTextTable& table, double pixelsPerPoint) {
    // 0.6 pt, which is 0.8 pixels at 96 dpi.
    const double line = 0.6 * pixelsPerPoint;
    QTextTableFormat format = table.format();
    format.setBorderCollapse(true);
    // With collapsed borders the outer edge is drawn from both the table and its cells.
    format.setBorder(line / 2);
    format.setBorderBrush(kRule);
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setCellPadding(0);
    format.setCellSpacing(0);
    format.setPadding(0);
    // Qt repeats header rows on each page that a table runs over.
    format.setHeaderRowCount(1);
    format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    format.setTopMargin(2 * pixelsPerPoint);
    format.setBottomMargin(4 * pixelsPerPoint);
    table.setFormat(format);
    for (int row = 0; row < table.rows(); ++row) {
        for (int column = 0; column < table.columns(); ++column) {
            QTextTableCell cell = table.cellAt(row, column);
            // Starts from the cell's present format, so that properties not set here are kept.
            QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
            cellFormat.setBorder(line);
            cellFormat.setBorderBrush(kRule);
            cellFormat.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            cellFormat.setTopPadding(2 * pixelsPerPoint);
            cellFormat.setBottomPadding(2 * pixelsPerPoint);
            cellFormat.setLeftPadding(4 * pixelsPerPoint);
            cellFormat.setRightPadding(4 * pixelsPerPoint);
            // The first row of a Markdown table is its header, matching the header row count
            // above.
            if (row == 0)
                cellFormat.setBackground(kHeaderBackground);
            cell.setFormat(cellFormat);
        }
    }
}

} // namespace

HelpPdfWriter::HelpPdfWriter(QString title) : m_title(std::move(title)) {}

// Converts to device pixels at the PDF's resolution, with 25.4 mm to the inch: at 300 dpi, 12.7 mm
// would be 150. Text formats use the 96 dpi scale of styleDocument instead, so the two must not be
// mixed.
double HelpPdfWriter::mm(double millimetres) const {
    return millimetres * m_resolution / 25.4;
}

// Gives each block the spacing of its kind. Headings and code are tested first and leave the loop
// early, so a code block inside a list is spaced as code. Must run after the Markdown is set,
// since that replaces the contents together with their formats.
void HelpPdfWriter::styleDocument(QTextDocument& document) const {
    // Margins, paddings and borders of text formats are in pixels of a 96 dpi screen; the layout
    // scales them to its paint device.
    const double pixelsPerPoint = 96.0 / 72.0;
    QTextCursor cursor(&document);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        cursor.setPosition(block.position());
        // A changed copy is written back, because setBlockFormat replaces the whole format.
        // Starting from an empty one would lose the heading level, which keepHeadingsWithText
        // needs later.
        QTextBlockFormat format = block.blockFormat();
        if (const int level = format.headingLevel(); level > 0) {
            // A level 2 heading gets 16 pt above, which is 21.3 pixels; level 1 gets none.
            format.setTopMargin((level == 1 ? 0 : level == 2 ? 16 : 10) * pixelsPerPoint);
            format.setBottomMargin((level <= 2 ? 6 : 4) * pixelsPerPoint);
            cursor.setBlockFormat(format);
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            QTextCharFormat heading;
            heading.setForeground(kNavy);
            heading.setFontWeight(QFont::Bold);
            // Merging changes only colour and weight; the font size set by the Markdown import
            // stays.
            cursor.mergeCharFormat(heading);
            continue;
        }
        if (format.hasProperty(QTextFormat::BlockCodeFence)) {
            // Each line of a code block is a block of its own; the block as a whole is spaced.
            auto isCode = [](const QTextBlock& other) {
                // The neighbour of the first or last block is invalid, which counts as not being
                // code.
                return other.isValid() && other.blockFormat().hasProperty(QTextFormat::BlockCodeFence);
            };
            format.setBackground(kCodeBackground);
            format.setLeftMargin(4 * pixelsPerPoint);
            // Of three code lines, the first gets 2 pt above, the last 6 pt below and the middle
            // one neither, so the background runs through without gaps.
            format.setTopMargin(isCode(block.previous()) ? 0 : 2 * pixelsPerPoint);
            format.setBottomMargin(isCode(block.next()) ? 0 : 6 * pixelsPerPoint);
            cursor.setBlockFormat(format);
            // Smaller than the text, so that command lines of 90 characters fit the width.
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            QTextCharFormat code;
            code.setFontFamilies({kMonospaceFamily});
            // A character of this font is about 0.6 em wide, so 90 of them take some 450 pt of the
            // 170 mm (482 pt) between the margins. At the 9.5 pt of the body text they would need
            // about 514 pt.
            code.setFontPointSize(8.3);
            cursor.mergeCharFormat(code);
            continue;
        }
        if (QTextList* list = block.textList()) {
            // Space after a list as after a paragraph, none between its items.
            const bool last = list->itemNumber(block) == list->count() - 1;
            format.setTopMargin(0);
            // A nested list is a list of its own in Qt, so its last item gets the 5 pt as well.
            format.setBottomMargin((last ? 5 : 1) * pixelsPerPoint);
            cursor.setBlockFormat(format);
        } else if (cursor.currentTable()) {
            // In table cells the padding set by styleTable makes the space; margins would add to
            // it.
            format.setTopMargin(0);
            format.setBottomMargin(0);
            cursor.setBlockFormat(format);
        } else {
            format.setTopMargin(0);
            format.setBottomMargin(5 * pixelsPerPoint);
            format.setLineHeight(118, QTextBlockFormat::ProportionalHeight);
            cursor.setBlockFormat(format);
        }
    }
    // Tables are frames of the document and are styled apart from the blocks. Only direct children
    // of the root frame are visited, and frames that are not tables are skipped.
    for (QTextFrame* frame : document.rootFrame()->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(frame))
            styleTable(*table, pixelsPerPoint);
    }
}

// Replaces each picture by a raster of its SVG. The first picture that cannot be drawn ends the
// work with false and a message; pictures before it stay replaced, but write then gives up without
// a commit.
bool HelpPdfWriter::embedImages(QTextDocument& document, const QString& sourceFolder, QString* error) const {
    // The artwork goes in as a raster of four times its printed size, sharp enough on paper.
    constexpr double kIconScale = 0.55;
    constexpr int kOversampling = 4;
    const QDir folder(sourceFolder);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            QTextImageFormat format = fragment.charFormat().toImageFormat();
            // Relative names are resolved against the folder of the guide; absolute ones stay as
            // they are.
            const QString path = folder.absoluteFilePath(format.name());
            QSvgRenderer svg;
            // A missing file fails in load and so gives the same message as one of the wrong kind.
            if (!path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive) || !svg.load(path)) {
                if (error)
                    *error = path + QStringLiteral(": not an SVG file that can be drawn");
                return false;
            }
            // An SVG 40 units wide is shown 22 wide, and its raster gets 22 * 4 = 88 pixels.
            const QSizeF size = QSizeF(svg.defaultSize()) * kIconScale;
            QImage image((size * kOversampling).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            svg.render(&painter);
            // Painting has to be finished before the image is handed to the document.
            painter.end();
            // Registered under the name as written in the guide, because the layout looks the
            // picture up by the name in its format.
            document.addResource(QTextDocument::ImageResource, QUrl(format.name()), image);
            // Without an explicit size the picture would be laid out at the size of its raster,
            // four times too large.
            format.setWidth(size.width());
            format.setHeight(size.height());
            QTextCursor cursor(&document);
            // Selects exactly this fragment, so that the new format does not spill over to the
            // text around it.
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
    }
    return true;
}

// Needs the page size and all styles in place, as it reads positions from the layout. It goes from
// top to bottom because each forced break shifts the headings below, whose positions are read only
// when their turn comes.
void HelpPdfWriter::keepHeadingsWithText(QTextDocument& document, double pageHeight) const {
    // The layout knows no keep-with-next: a heading too close to the foot moves to the next page.
    const double keep = mm(28);
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() == 0)
            continue;
        const QRectF rect = layout->blockBoundingRect(block);
        // The right side is the end of the page on which the heading starts. With pages of 1000
        // and a keep of 100, a heading from 930 to 950 would need 1050 and is moved; one ending at
        // 900 just fits.
        if (rect.bottom() + keep <= (std::floor(rect.top() / pageHeight) + 1) * pageHeight)
            continue;
        // A heading directly above moves along, so that a section never starts with its subsection.
        QTextBlock first = block;
        while (first.previous().isValid() && first.previous().blockFormat().headingLevel() > 0)
            first = first.previous();
        // The break goes to the topmost of the adjoining headings, so the whole group moves to the
        // next page.
        QTextBlockFormat format = first.blockFormat();
        format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        QTextCursor(first).setBlockFormat(format);
        // A format change relays out only that block; what follows must move with it.
        document.markContentsDirty(first.position(), document.characterCount() - first.position());
    }
}

// Pages count from 0: the first shows the logo, later ones the title. Coordinates start at the top
// left of the printable area, and save and restore keep font and pen from reaching the body.
void HelpPdfWriter::paintHead(QPainter& painter, int page, double width) const {
    painter.save();
    if (page == 0) {
        QSvgRenderer logo(QStringLiteral(":/icons/logo.svg"));
        const QSizeF size = logo.defaultSize();
        const double height = mm(12);
        // The height is fixed and the width follows from the proportions: a logo of 300 by 100
        // would be 36 mm wide.
        logo.render(&painter, QRectF(0, 0, height * size.width() / size.height(), height));
    } else {
        QFont font(kFamily);
        font.setPointSizeF(8);
        painter.setFont(font);
        painter.setPen(kGrey);
        painter.drawText(QRectF(0, 0, width, mm(8)), Qt::AlignRight | Qt::AlignVCenter, m_title);
    }
    painter.setPen(QPen(kRule, mm(0.3)));
    // The rule lies at 17 - 4 = 13 mm, leaving 4 mm free above the body.
    painter.drawLine(QPointF(0, mm(kHeadMm - 4)), QPointF(width, mm(kHeadMm - 4)));
    painter.restore();
}

// Here top is the lower edge of the body, measured from the start of the printable area.
void HelpPdfWriter::paintFoot(QPainter& painter, int page, int pageCount, double top, double width) const {
    painter.save();
    painter.setPen(QPen(kRule, mm(0.3)));
    painter.drawLine(QPointF(0, top + mm(3)), QPointF(width, top + mm(3)));
    QFont font(kFamily);
    font.setPointSizeF(8);
    painter.setFont(font);
    painter.setPen(kGrey);
    // The page index starts at 0, so 1 is added for the reader.
    painter.drawText(QRectF(0, top + mm(4), width, mm(kFootMm - 4)), Qt::AlignHCenter | Qt::AlignVCenter,
                     QStringLiteral("%1 of %2").arg(page + 1).arg(pageCount));
    painter.restore();
}

// Returns false on failure and puts the reason in error, which may be null. Leaving before the
// commit discards the unfinished output, and a PDF already at that path stays.
bool HelpPdfWriter::write(const QString& markdown, const QString& sourceFolder, const QString& pdfPath,
                          QString* error) const {
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // The result is not checked here; if the folder cannot be made, opening the file fails and
    // supplies the message.
    QDir().mkpath(QFileInfo(pdfPath).absolutePath());
    QSaveFile file(pdfPath);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());

    // The writer uses the file, and the document and painter below use the writer. Objects are
    // destroyed in reverse order of declaration, so each one goes before the device it depends on.
    QPdfWriter pdf(&file);
    pdf.setResolution(m_resolution);
    // The margins are left, top, right, bottom and leave 170 by 271 mm. Less 17 mm for the head
    // and 12 mm for the foot, the body is 242 mm high.
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 14, 20, 12),
                                  QPageLayout::Millimeter));
    pdf.setTitle(m_title);
    pdf.setCreator(QStringLiteral("velora-helpgen"));
    const QRectF paintRect = pdf.pageLayout().paintRectPixels(m_resolution);
    const double width = paintRect.width();
    const double bodyHeight = paintRect.height() - mm(kHeadMm) - mm(kFootMm);

    QTextDocument document;
    // The layout measures fonts on the PDF itself, so point sizes come out true on paper.
    document.documentLayout()->setPaintDevice(&pdf);
    QFont font(kFamily);
    font.setPointSizeF(9.5);
    document.setDefaultFont(font);
    // Qt's default margin would inset the text, which would then no longer line up with the rules
    // of head and foot.
    document.setDocumentMargin(0);
    document.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    styleDocument(document);
    // embedImages has already set the message, so fail is not needed here.
    if (!embedImages(document, sourceFolder, error))
        return false;
    document.setPageSize(QSizeF(width, bodyHeight));
    keepHeadingsWithText(document, bodyHeight);
    // Read after the headings are moved, since a forced break can add a page; the foot prints this
    // total.
    const int pageCount = document.pageCount();

    QPainter painter;
    if (!painter.begin(&pdf))
        return fail(QStringLiteral("cannot start the PDF"));
    for (int page = 0; page < pageCount; ++page) {
        // The writer starts with its first page open, so a call for page 0 would leave a blank
        // sheet.
        if (page > 0)
            pdf.newPage();
        paintHead(painter, page, width);
        painter.save();
        // The document is one tall strip. For page 2 it is moved up by two body heights and down
        // by the head, so the line at 2 * bodyHeight lands right below the head.
        painter.translate(0, mm(kHeadMm) - page * bodyHeight);
        document.drawContents(&painter, QRectF(0, page * bodyHeight, width, bodyHeight));
        // Back to page coordinates, in which the foot is placed.
        painter.restore();
        paintFoot(painter, page, pageCount, mm(kHeadMm) + bodyHeight, width);
    }
    // Ending the painter writes the closing part of the PDF, so it has to come before the commit.
    if (!painter.end())
        return fail(QStringLiteral("cannot finish the PDF"));
    if (!file.commit())
        return fail(file.errorString());
    return true;
}
