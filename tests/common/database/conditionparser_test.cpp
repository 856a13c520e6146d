// The condition language: accepted conditions and their tokenised form, and
// the seven syntax errors with the consumed text after them.
#include "database/conditionparser.h"
#include "dbtesting.h"

namespace {

// One condition with both of its visible results: an accepted one gives tokens and prints nothing,
// a refused one gives a null string and prints one line.
struct ParseCase {
    const char* condition;
    const char* tokens;   // null when the condition is refused
    const char* printed;  // what parse prints
};

TEST(ConditionParser, TokenisedFormsAndErrors)
{
    // In the tokenised form |$| stands on both sides of an operator, and single blanks separate
    // comparisons, brackets and joining words. The words and/or become upper case, while like
    // keeps its spelling. A value in braces is put in quotes with its blanks written as %20, so
    // {ab c} becomes "ab%20c"; a tab stays as it is.
    const ParseCase cases[] = {
        {"a=1 AND b=2", "a|$|=|$|1 AND b|$|=|$|2", ""},
        {"a = 1 and b == 2", "a|$|=|$|1 AND b|$|==|$|2", ""},
        {"((a<b))", "( ( a|$|<|$|b ) )", ""},
        {"(name like {ab c}) or size>=limit", "( name|$|like|$|\"ab%20c\" ) OR size|$|>=|$|limit", ""},
        {"a<>{5}", "a|$|<>|$|\"5\"", ""},
        {"a<=b OR a>=b OR a!=b OR a>b", "a|$|<=|$|b OR a|$|>=|$|b OR a|$|!=|$|b OR a|$|>|$|b", ""},
        {"a LIKE {x%}", "a|$|LIKE|$|\"x%\"", ""},
        {"a={x\ty;'\"--}", "a|$|=|$|\"x\ty;'\"--\"", ""},
        {"a={-1}", "a|$|=|$|\"-1\"", ""},
        {"Class.member_1=Other.x", "Class.member_1|$|=|$|Other.x", ""},
        {" \n a=b\tAND\t( c=d ) \n", "a|$|=|$|b AND ( c|$|=|$|d )", ""},
        {"", nullptr, "Error parsing ident at \n"},
        {"(a=b", nullptr, "Error parsing, expecting a ) at (a=\n"},
        {"a=b)", nullptr, "Error parsing, additional parenthese  a=\n"},
        {"a=<b", nullptr, "Error parsing ident/value at a\n"},
        {"a lik {x}", nullptr, "Error parsing operator at a li\n"},
        {"a={}", nullptr, "Error parsing ident/value at a=\n"},
        {"a={open", nullptr, "Error parsing ident/value at a={ope\n"},
        {"a=1AND b=2", nullptr, "Error parsing string operator at a=1AND\n"},
        {"a={1}AND b=2", nullptr, "Error parsing, expecting a space at a={1}AN\n"},
        {"a=1 AND", nullptr, "Error parsing, expecting a space at a=1 AN\n"},
        {"a=-1", nullptr, "Error parsing ident/value at a\n"},
        {"a=1 ANY b=2", nullptr, "Error parsing string operator at a=1 A\n"},
        {"a=1 NOT b=2", nullptr, "Error parsing string operator at a=1\n"},
        {"'a'=1", nullptr, "Error parsing ident at 'a'=1\n"},
    };
    for (const ParseCase& c : cases) {
        QString tokens;
        CConditionParser parser(QString::fromUtf8(c.condition));
        // Only parse runs inside capture, since it prints its errors instead of returning them.
        EXPECT_EQ(capture([&] { tokens = parser.parse(); }), c.printed) << c.condition;
        if (c.tokens) {
            EXPECT_EQ(str(tokens), c.tokens) << c.condition;
        } else {
            // A refusal must give a null QString, which an empty but non-null one would not
            // satisfy.
            EXPECT_TRUE(tokens.isNull()) << c.condition;
        }
    }
}

TEST(ConditionParser, ASecondParseOfOneParserFails)
{
    // A parser is good for one parse: the first call uses up the text, and the second finds no
    // identifier even though the condition is valid. Each further parse needs a new object.
    CConditionParser parser("a=1");
    EXPECT_EQ(parser.parse(), "a|$|=|$|1");
    QString again;
    EXPECT_EQ(capture([&] { again = parser.parse(); }), "Error parsing ident at a=\n");
    EXPECT_TRUE(again.isNull());
}

}  // namespace
