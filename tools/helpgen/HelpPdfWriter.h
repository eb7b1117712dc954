// Lays the user's guide, given as Markdown, out on A4 pages and writes them as a PDF with the
// product logo at the head of the first page and the page number in every footer.
#pragma once

#include <QString>

class QPainter;
class QTextDocument;

class HelpPdfWriter {
public:
    // [in] title: the running head of every page after the first and the PDF's title.
    explicit HelpPdfWriter(QString title);

    // Renders markdown to pdfPath, replacing the file only when the whole document was written.
    // [in] sourceFolder: the folder that the markdown's relative image paths start from; images
    //      must be SVG files.
    // [out] error: why nothing was written, when it returns false.
    bool write(const QString& markdown, const QString& sourceFolder, const QString& pdfPath,
               QString* error = nullptr) const;

private:
    void styleDocument(QTextDocument& document) const;
    bool embedImages(QTextDocument& document, const QString& sourceFolder, QString* error) const;
    void keepHeadingsWithText(QTextDocument& document, double pageHeight) const;
    void paintHead(QPainter& painter, int page, double width) const;
    void paintFoot(QPainter& painter, int page, int pageCount, double top, double width) const;
    // A length on paper in device pixels of the PDF being written.
    double mm(double millimetres) const;

    QString m_title;
    int m_resolution = 300;
};
