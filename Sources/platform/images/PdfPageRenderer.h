#pragma once

#include <QImage>
#include <QSize>

class QPdfDocument;

// Draws PDF pages in a forked child that is ended once it takes longer than the time limit.
// A page can nest form objects so that drawing it takes hours, and the PDF library cannot be
// interrupted from outside; a child can. The child only draws into memory it shares with
// this process and ends; a crash inside the library ends the child alone.
class PdfPageRenderer {
public:
    enum class Outcome {
        Rendered,
        Failed,    // the library drew nothing, or no child could be started
        TimedOut,  // the child was ended at the time limit
        Cancelled, // cancelAll() ended it, or was called before
    };

    // The page at `pixels` (a null image unless the outcome is Rendered). Blocks the calling
    // thread for at most the time limit.
    static QImage render(QPdfDocument& document, int page, const QSize& pixels, Outcome* outcome = nullptr);

    // Seconds one page may take; 5 unless set.
    static double timeLimit();
    static void setTimeLimit(double seconds);

    // Ends every drawing under way and refuses new ones, for a program that is terminating:
    // it must not wait for a page. Safe from any thread.
    static void cancelAll();
    static bool isCancelled();
    // Tests run on after a cancellation.
    static void resumeAfterCancelForTesting();
};
