/*
 * Expands a file-name template. The template text is split at ":" into components. A component
 * that exactly equals a token is replaced by its expanded text: a styled date or time, a date
 * number, the counter, or the image size. Any other component is copied as it is. At the end every
 * ":" and "/" in the joined name becomes "-". Every token comes from one table, which also gives
 * the token lists.
 */
#include "core/FileNameTemplate.h"

#include "platform/i18n/DateFormatter.h"
#include "platform/base/StringConversions.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

namespace FileNameTemplate {
namespace {

enum class Kind { DateStyle, TimeStyle, Number, Counter, Dimensions };

struct Token {
    const char* text;
    Kind kind;
    // DateStyle / TimeStyle: the style. Number: the component. Counter / Dimensions: unused.
    int which;
    // Minimum digits ("%02ld" is 2), 0 for none; Dimensions: 1 for "x", 2 for " x ".
    int width;
};

// Year2000 is the year minus 2000.
enum Component { Year, Year2000, Month, Day, Hour, Minute, Second };

// This order is the order of allTokens and of each list from tokensOf.
constexpr Token kTokens[] = {
    {"$DateShort$", Kind::DateStyle, int(DateFormatterStyle::Short), 0},
    {"$DateMedium$", Kind::DateStyle, int(DateFormatterStyle::Medium), 0},
    {"$DateLong$", Kind::DateStyle, int(DateFormatterStyle::Long), 0},
    {"$DateFull$", Kind::DateStyle, int(DateFormatterStyle::Full), 0},
    {"$DateYY$", Kind::Number, Year2000, 2},
    {"$DateYYYY$", Kind::Number, Year, 4},
    {"$DateM$", Kind::Number, Month, 0},
    {"$DateMM$", Kind::Number, Month, 2},
    {"$DateD$", Kind::Number, Day, 0},
    {"$DateDD$", Kind::Number, Day, 2},
    {"$TimeShort$", Kind::TimeStyle, int(DateFormatterStyle::Short), 0},
    {"$TimeMedium$", Kind::TimeStyle, int(DateFormatterStyle::Medium), 0},
    {"$TimeLong$", Kind::TimeStyle, int(DateFormatterStyle::Long), 0},
    {"$TimeFull$", Kind::TimeStyle, int(DateFormatterStyle::Full), 0},
    {"$TimeH$", Kind::Number, Hour, 0},
    {"$TimeHH$", Kind::Number, Hour, 2},
    {"$TimeM$", Kind::Number, Minute, 0},
    {"$TimeMM$", Kind::Number, Minute, 2},
    {"$TimeS$", Kind::Number, Second, 0},
    {"$TimeSS$", Kind::Number, Second, 2},
    {"$Counter1$", Kind::Counter, 0, 0},
    {"$Counter2$", Kind::Counter, 0, 2},
    {"$Counter3$", Kind::Counter, 0, 3},
    {"$Counter4$", Kind::Counter, 0, 4},
    {"$Dimensions1$", Kind::Dimensions, 0, 1},
    {"$Dimensions2$", Kind::Dimensions, 0, 2},
};

const Token* tokenFor(const QString& component)
{
    // Tokens start and end with "$"; anything else is literal without a table walk.
    if (component.size() < 5 || component.front() != QLatin1Char('$') || component.back() != QLatin1Char('$'))
        return nullptr;
    for (const Token& token : kTokens) {
        if (component == QLatin1String(token.text))
            return &token;
    }
    return nullptr;
}

QStringList tokensOf(Kind kind)
{
    QStringList list;
    for (const Token& token : kTokens) {
        if (token.kind == kind)
            list << QString::fromLatin1(token.text);
    }
    return list;
}

// printf's "%0<width>lld": the width counts the sign.
QString padded(qint64 value, int width)
{
    char buffer[32];
    // A width of 0 means no padding, and a longer number is not cut. For example, padded(7, 2)
    // gives "07", padded(-3, 3) gives "-03" and padded(123, 2) gives "123". 32 bytes hold any long
    // long.
    std::snprintf(buffer, sizeof buffer, "%0*lld", width, static_cast<long long>(value));
    return QString::fromLatin1(buffer);
}

QString number(const DateComponents& c, int which, int width)
{
    qint64 value = NSDateComponentUndefined;
    switch (which) {
    case Year:
        value = c.year;
        break;
    case Year2000:
        // 2024 gives 24, so "$DateYY$" writes "24". A year of 1999 gives -1, which writes as "-1".
        value = c.year == NSDateComponentUndefined ? c.year : c.year - 2000;
        break;
    case Month:
        value = c.month;
        break;
    case Day:
        value = c.day;
        break;
    case Hour:
        value = c.hour;
        break;
    case Minute:
        value = c.minute;
        break;
    case Second:
        value = c.second;
        break;
    }
    // An undefined component writes nothing.
    return value == NSDateComponentUndefined ? QString() : padded(value, width);
}

QString styled(const QDateTime& date, Kind kind, int style)
{
    if (!date.isValid())
        return {};
    DateFormatter formatter;
    if (kind == Kind::DateStyle) {
        formatter.setDateStyle(DateFormatterStyle(style));
        // Date text has "/" turned into "-", e.g. "1/2/24" becomes "1-2-24". Time text has ":"
        // turned into ".", e.g. "9:41" becomes "9.41". An invalid date gives empty text.
        return formatter.stringFromDate(date).replace(QLatin1Char('/'), QLatin1Char('-'));
    }
    formatter.setTimeStyle(DateFormatterStyle(style));
    return formatter.stringFromDate(date).replace(QLatin1Char(':'), QLatin1Char('.'));
}

} // namespace

const QStringList& allTokens()
{
    static const QStringList tokens = [] {
        QStringList list;
        for (const Token& token : kTokens)
            list << QString::fromLatin1(token.text);
        return list;
    }();
    return tokens;
}

const QStringList& counterTokens()
{
    static const QStringList tokens = tokensOf(Kind::Counter);
    return tokens;
}

const QStringList& dimensionTokens()
{
    static const QStringList tokens = tokensOf(Kind::Dimensions);
    return tokens;
}

QStringList componentsOfTemplate(const QString& templateText)
{
    // A null template gives no components. An empty but non-null template gives one empty
    // component.
    if (templateText.isNull())
        return {};
    return templateText.split(QLatin1Char(':'));
}

bool usesCounter(const QStringList& components)
{
    for (const QString& c : components) {
        // A component must equal a counter token exactly; text with a token inside it does not
        // count.
        if (counterTokens().contains(c))
            return true;
    }
    return false;
}

bool usesDimensions(const QStringList& components)
{
    for (const QString& c : components) {
        if (dimensionTokens().contains(c))
            return true;
    }
    return false;
}

qint64 nextCounterValue(qint64 stored)
{
    // A negative value and the largest qint64 both start over at 1, so adding 1 can never
    // overflow. Otherwise the value goes up by one: 5 becomes 6.
    if (stored < 0 || stored == std::numeric_limits<qint64>::max())
        return 1;
    return stored + 1;
}

QString expand(const QStringList& components, const QDateTime& creationDate, const QSizeF& imageDimensions,
               const DateComponents& dateComponents, qint64 count)
{
    QString name;
    // A styled token that the template repeats is formatted once: making a formatter costs far
    // more than the text it writes.
    struct Styled {
        const Token* token;
        QString text;
    };
    std::vector<Styled> styledTexts;
    for (const QString& component : components) {
        const Token* token = tokenFor(component);
        if (!token) {
            name += component;
            continue;
        }
        switch (token->kind) {
        case Kind::DateStyle:
        case Kind::TimeStyle: {
            // The cache is keyed by the token's address in kTokens. It holds at most eight
            // entries, so a linear search is enough.
            auto known = std::find_if(styledTexts.begin(), styledTexts.end(), [&](const Styled& s) { return s.token == token; });
            if (known == styledTexts.end())
                known = styledTexts.insert(known, {token, styled(creationDate, token->kind, token->which)});
            name += known->text;
            break;
        }
        case Kind::Number:
            name += number(dateComponents, token->which, token->width);
            break;
        case Kind::Counter:
            // For example, a count of 7 with "$Counter3$" writes "007".
            name += padded(count, token->width);
            break;
        case Kind::Dimensions: {
            // Points are cut toward zero to whole numbers, width first.
            const QString w = padded(ovSaturatingInteger(imageDimensions.width()), 0);
            const QString h = padded(ovSaturatingInteger(imageDimensions.height()), 0);
            // A size of 1440.7 by 900 writes "1440x900" for "$Dimensions1$" and "1440 x 900" for
            // "$Dimensions2$".
            name += w + (token->width == 1 ? QStringLiteral("x") : QStringLiteral(" x ")) + h;
            break;
        }
        }
    }
    // After the split, literal components cannot hold ":". Any ":" here comes from expanded text.
    // A "/" can come from a literal or from expanded text.
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return name;
}

} // namespace FileNameTemplate
