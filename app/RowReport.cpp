// The desktop program's integrity reports: "Write a report" writes, for each
// file converted while it is ticked, the same report as the command line's
// --report, beside the file's outputs.
#include "FileListControlDlg.h"
#include "IntegrityReport.h"
#include "MainDialog.h"

namespace telvan::app {

void CtelvanmedraconverterapplicationDlg::WriteRowReport(RowId row,
                                                         const telvan::application::medra::ConverterEventInfo& end) {
    PendingReport report = std::move(m_report);
    m_report = PendingReport{};
    if (!report.wanted) return;
    telvan::frontend::ReportRequest request;
    request.record = end.report;
    request.inputPath = report.input.filePath;
    request.inputType = report.input.inputType;
    // The row's status as the list shows it, and the library's message.
    request.status = FileListControlDlg::StatusText(m_fileListPanel->StatusCodeOf(row)).toStdString();
    request.message = end.message;
    // The range the row was added with, as typed; null in the report when none.
    request.rangeFrom = m_fileListPanel->RangeFromOf(row).toStdString();
    request.rangeTo = m_fileListPanel->RangeToOf(row).toStdString();
    std::string error;
    // Beside the outputs under its predictable name; the row's files stay
    // the media files alone (they are what the row's actions open and play).
    if (telvan::frontend::WriteReport(report.folder, request, error).empty()) {
        m_fileListPanel->SetFailureMessage(row, QStringLiteral("The report could not be written: ") +
                                                    QString::fromStdString(error));
    }
}

}  // namespace telvan::app
