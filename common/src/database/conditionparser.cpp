// CConditionParser: the recursive-descent steps of the condition language.
#include "database/conditionparser.h"

#include <cstdio>

#include "database/parserexception.h"

namespace {

// Only ASCII letters and digits count, so "t.col_1" is one identifier and an accented letter ends
// it.
bool isIdentifierCharacter(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '_';
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// An ASCII letter in either case.
bool isLetter(QChar c, char lower)
{
    // lower must be a lower-case ASCII letter for the shift to upper case to hold.
    return c == QLatin1Char(lower) || c == QLatin1Char(static_cast<char>(lower - 'a' + 'A'));
}

}  // namespace

CConditionParser::CConditionParser() = default;

// Trimming means that a blank after a comparison is followed by more text, which parse relies on
// when it adds a space.
CConditionParser::CConditionParser(const QString& text) : condition(text.trimmed()) {}

CConditionParser::~CConditionParser() = default;

// Rewrites the condition into output: "a=1 and b=2" becomes "a|$|=|$|1 AND b|$|=|$|2". A null
// string means failure. position, depth and output are not reset here, so an object is good for
// one parse.
QString CConditionParser::parse()
{
    try {
        for (;;) {
            for (;;) {
                // Both steps run in each round, so parentheses and blanks may come in any mix.
                const bool opened = openParenthesis();
                const bool blanks = skipBlanks();
                if (!opened && !blanks)
                    break;
            }
            comparison();
            bool spaced = false;
            for (;;) {
                const bool closed = closeParenthesis();
                const bool blanks = skipBlanks();
                if (!closed && !blanks)
                    break;
                // Keeps only whether blanks followed the last parenthesis: after "(a=1 )" it is
                // false again.
                spaced = blanks;
            }
            if (spaced)
                output += QLatin1Char(' ');
            if (logicalOperator() == Logical::End) {
                if (depth != 0)
                    fail("Error parsing, expecting a ) at ");
                return QString(output);
            }
            // The operator needs a blank on both sides. "(a=1)and b=2" fails here, after AND has
            // been read.
            if (!spaced || !skipBlanks())
                fail("Error parsing, expecting a space at ");
            output += QLatin1Char(' ');
        }
    } catch (const CParserException& error) {
        std::printf("%s\n", error.message.toLatin1().constData());
    }
    return QString();
}

// Throws in every case, so callers need no return after it. The message quotes the text before the
// character at position: for "a=1 x" it ends in "a=1".
void CConditionParser::fail(const char* text) const
{
    throw CParserException(QLatin1String(text) + condition.left(position));
}

// position is the last character taken. At the end it stays put and a zero character comes back.
QChar CConditionParser::next()
{
    if (position + 1 >= condition.size())
        return QChar(0);
    ++position;
    return condition.at(position);
}

// Outside the text this gives a zero character, which matches none of the tests, so the steps need
// no end check of their own.
QChar CConditionParser::peek(int k) const
{
    const int index = position + k;
    return index >= 0 && index < condition.size() ? condition.at(index) : QChar(0);
}

QChar CConditionParser::current() const
{
    return peek(0);
}

void CConditionParser::takeTwo()
{
    output += next();
    output += next();
}

bool CConditionParser::skipBlanks()
{
    bool skipped = false;
    while (isBlank(peek(1))) {
        next();
        skipped = true;
    }
    return skipped;
}

bool CConditionParser::openParenthesis()
{
    if (peek(1) != QLatin1Char('('))
        return false;
    next();
    output += QLatin1String("( ");
    ++depth;
    return true;
}

bool CConditionParser::closeParenthesis()
{
    if (peek(1) != QLatin1Char(')'))
        return false;
    // depth is checked before next(), so a surplus ")" is reported from the position in front of
    // it.
    output += QLatin1String(" )");
    --depth;
    if (depth < 0)
        fail("Error parsing, additional parenthese  ");
    next();
    return true;
}

// Copies the longest run, which may start with a digit; value uses it for bare values such as 1.5.
bool CConditionParser::identifierCharacters()
{
    bool matched = false;
    while (isIdentifierCharacter(peek(1))) {
        output += next();
        matched = true;
    }
    return matched;
}

void CConditionParser::identifier()
{
    if (!identifierCharacters())
        fail("Error parsing ident at ");
}

bool CConditionParser::lessThan()
{
    // Leaves "<=" and "<>" to the later steps. Taking just the "<" would make value fail on the
    // second character.
    if (peek(1) != QLatin1Char('<') || peek(2) == QLatin1Char('=') || peek(2) == QLatin1Char('>'))
        return false;
    output += next();
    return true;
}

bool CConditionParser::greaterThan()
{
    if (peek(1) != QLatin1Char('>') || peek(2) == QLatin1Char('='))
        return false;
    output += next();
    return true;
}

// Accepts "=" and "==" and copies whichever was written.
bool CConditionParser::equalTo()
{
    if (peek(1) != QLatin1Char('='))
        return false;
    output += next();
    if (peek(1) == QLatin1Char('='))
        output += next();
    return true;
}

bool CConditionParser::lessOrEqual()
{
    if (peek(1) != QLatin1Char('<') || peek(2) != QLatin1Char('='))
        return false;
    takeTwo();
    return true;
}

bool CConditionParser::greaterOrEqual()
{
    if (peek(1) != QLatin1Char('>') || peek(2) != QLatin1Char('='))
        return false;
    takeTwo();
    return true;
}

bool CConditionParser::notEqual()
{
    const bool bang = peek(1) == QLatin1Char('!') && peek(2) == QLatin1Char('=');
    const bool angles = peek(1) == QLatin1Char('<') && peek(2) == QLatin1Char('>');
    if (!bang && !angles)
        return false;
    takeTwo();
    return true;
}

// Letters are copied in their own case. A partial match such as "lik" has already been taken when
// this returns false.
bool CConditionParser::like()
{
    for (const char letter : {'l', 'i', 'k', 'e'}) {
        if (!isLetter(peek(1), letter))
            return false;
        output += next();
    }
    return true;
}

void CConditionParser::comparisonOperator()
{
    // like must stay last: the other steps take nothing when they return false, but after a
    // partial like only the failure may follow.
    if (lessThan() || greaterThan() || equalTo() || lessOrEqual() || greaterOrEqual() || notEqual() || like())
        return;
    fail("Error parsing operator at ");
}

bool CConditionParser::openBrace()
{
    if (peek(1) != QLatin1Char('{'))
        return false;
    next();
    output += QLatin1Char('"');
    return true;
}

bool CConditionParser::closeBrace()
{
    if (peek(1) != QLatin1Char('}'))
        return false;
    next();
    output += QLatin1Char('"');
    return true;
}

// Turns {New York} into "New%20York" with the quotes; of the blanks only the space is encoded, a
// tab is kept. Empty braces, a nested "{" or a missing "}" give false.
bool CConditionParser::braceLiteral()
{
    if (!openBrace())
        return false;
    int characters = 0;
    for (QChar c = peek(1); c != QChar(0) && c != QLatin1Char('{') && c != QLatin1Char('}'); c = peek(1)) {
        next();
        if (c == QLatin1Char(' '))
            output += QLatin1String("%20");
        else
            output += c;
        ++characters;
    }
    return characters > 0 && closeBrace();
}

void CConditionParser::value()
{
    // If braceLiteral fails after its "{", the next character is a brace or the end, so
    // identifierCharacters matches nothing and the failure follows.
    if (braceLiteral() || identifierCharacters())
        return;
    fail("Error parsing ident/value at ");
}

// Blanks around the operator are dropped and "|$|" is set on both sides of it: "size >= 10"
// becomes "size|$|>=|$|10".
void CConditionParser::comparison()
{
    skipBlanks();
    identifier();
    skipBlanks();
    output += QLatin1String("|$|");
    comparisonOperator();
    output += QLatin1String("|$|");
    skipBlanks();
    value();
}

// Takes "and" or "or" in any case and writes it in capitals. End is returned only when no text is
// left; a broken word such as "an" drops through to the failure.
CConditionParser::Logical CConditionParser::logicalOperator()
{
    const QChar c = peek(1);
    if (isLetter(c, 'a')) {
        next();
        output += QLatin1Char('A');
        if (isLetter(peek(1), 'n')) {
            next();
            output += QLatin1Char('N');
            if (isLetter(peek(1), 'd')) {
                next();
                output += QLatin1Char('D');
                return Logical::Operator;
            }
        }
    } else if (isLetter(c, 'o')) {
        next();
        output += QLatin1Char('O');
        if (isLetter(peek(1), 'r')) {
            next();
            output += QLatin1Char('R');
            return Logical::Operator;
        }
    } else if (c == QChar(0)) {
        return Logical::End;
    }
    fail("Error parsing string operator at ");
}
