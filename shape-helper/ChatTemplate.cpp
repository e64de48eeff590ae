#include "ChatTemplate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "Prompt.h"
#include "Text.h"

namespace lumra::shape {

namespace {

using OJ = nlohmann::ordered_json;

[[noreturn]] void fail(const std::string& message) { throw TemplateError(message); }

// ---------------------------------------------------------------- values

struct Value {
    enum Kind { Undefined, Data, Namespace, Function } kind = Undefined;
    OJ data;
    std::shared_ptr<OJ> ns;             // a namespace's fields, shared by every copy
    std::string function;               // builtin or method name
    std::shared_ptr<Value> self;        // receiver of a method

    static Value of(OJ j) { Value v; v.kind = Data; v.data = std::move(j); return v; }
    static Value fn(std::string name, std::shared_ptr<Value> self = nullptr) {
        Value v; v.kind = Function; v.function = std::move(name); v.self = std::move(self); return v;
    }
    bool isString() const { return kind == Data && data.is_string(); }
    bool isNone() const { return kind == Data && data.is_null(); }
    const std::string& str() const { return data.get_ref<const std::string&>(); }
};

bool truthy(const Value& v) {
    switch (v.kind) {
    case Value::Undefined: return false;
    case Value::Namespace:
    case Value::Function: return true;
    case Value::Data: break;
    }
    const OJ& j = v.data;
    if (j.is_null()) return false;
    if (j.is_boolean()) return j.get<bool>();
    if (j.is_number_integer()) return j.get<int64_t>() != 0;
    if (j.is_number_unsigned()) return j.get<uint64_t>() != 0;
    if (j.is_number_float()) return j.get<double>() != 0.0;
    if (j.is_string()) return !j.get_ref<const std::string&>().empty();
    if (j.is_array() || j.is_object()) return !j.empty();
    return false;
}

std::string floatRepr(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

void pyRepr(const OJ& j, std::string& out);

void pyStr(const OJ& j, std::string& out) {
    if (j.is_string()) out += j.get_ref<const std::string&>();
    else pyRepr(j, out);
}

void pyRepr(const OJ& j, std::string& out) {
    if (j.is_null()) out += "None";
    else if (j.is_boolean()) out += j.get<bool>() ? "True" : "False";
    else if (j.is_number_integer()) out += std::to_string(j.get<int64_t>());
    else if (j.is_number_unsigned()) out += std::to_string(j.get<uint64_t>());
    else if (j.is_number_float()) out += floatRepr(j.get<double>());
    else if (j.is_string()) {
        out += '\'';
        for (char c : j.get_ref<const std::string&>()) {
            if (c == '\'' || c == '\\') out += '\\';
            if (c == '\n') { out += "\\n"; continue; }
            out += c;
        }
        out += '\'';
    } else if (j.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& e : j) { if (!first) out += ", "; first = false; pyRepr(e, out); }
        out += ']';
    } else if (j.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (!first) out += ", ";
            first = false;
            pyRepr(OJ(it.key()), out);
            out += ": ";
            pyRepr(it.value(), out);
        }
        out += '}';
    }
}

std::string toStr(const Value& v) {
    switch (v.kind) {
    case Value::Undefined: return "";
    case Value::Namespace: return "<Namespace>";
    case Value::Function: return "<function " + v.function + ">";
    case Value::Data: break;
    }
    std::string out;
    pyStr(v.data, out);
    return out;
}

// json.dumps as Python writes it: ", " and ": " without indent, raw UTF-8.
void dumpJson(const OJ& j, std::string& out, int indent, int level, size_t maxBytes) {
    // Indentation grows with depth: the bound is checked as lines are made.
    auto newline = [&](int lv) {
        if (out.size() > maxBytes) throw TemplateError("string too large");
        out += '\n';
        out.append(static_cast<size_t>(indent * lv), ' ');
    };
    if (j.is_array()) {
        if (j.empty()) { out += "[]"; return; }
        out += '[';
        bool first = true;
        for (const auto& e : j) {
            if (!first) out += indent >= 0 ? "," : ", ";
            first = false;
            if (indent >= 0) newline(level + 1);
            dumpJson(e, out, indent, level + 1, maxBytes);
        }
        if (indent >= 0) newline(level);
        out += ']';
    } else if (j.is_object()) {
        if (j.empty()) { out += "{}"; return; }
        out += '{';
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (!first) out += indent >= 0 ? "," : ", ";
            first = false;
            if (indent >= 0) newline(level + 1);
            out += OJ(it.key()).dump(-1, ' ', false, OJ::error_handler_t::replace);
            out += ": ";
            dumpJson(it.value(), out, indent, level + 1, maxBytes);
        }
        if (indent >= 0) newline(level);
        out += '}';
    } else if (j.is_number_float()) {
        out += floatRepr(j.get<double>());
        if (out.size() >= 3 && out.compare(out.size() - 3, 3, "nan") == 0) out.replace(out.size() - 3, 3, "NaN");
    } else {
        out += j.dump(-1, ' ', false, OJ::error_handler_t::replace);
    }
}

// ---------------------------------------------------------------- lexing

struct Tok {
    enum Type { Name, Int, Float, Str, Op, End } type = End;
    std::string text;
    int64_t i = 0;
    double f = 0;
};

std::vector<Tok> lexTag(const std::string& src) {
    std::vector<Tok> toks;
    size_t i = 0;
    while (i < src.size()) {
        char c = src[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') { ++i; continue; }
        Tok t;
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i;
            while (j < src.size() && (std::isalnum(static_cast<unsigned char>(src[j])) || src[j] == '_')) ++j;
            t.type = Tok::Name;
            t.text = src.substr(i, j - i);
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < src.size() && (std::isdigit(static_cast<unsigned char>(src[j])) || src[j] == '_')) ++j;
            bool isFloat = false;
            if (j + 1 < src.size() && src[j] == '.' && std::isdigit(static_cast<unsigned char>(src[j + 1]))) {
                isFloat = true;
                ++j;
                while (j < src.size() && std::isdigit(static_cast<unsigned char>(src[j]))) ++j;
            }
            std::string num;
            for (size_t k = i; k < j; ++k) if (src[k] != '_') num += src[k];
            if (isFloat) {
                t.type = Tok::Float;
                t.f = std::strtod(num.c_str(), nullptr);
            } else {
                t.type = Tok::Int;
                auto r = std::from_chars(num.data(), num.data() + num.size(), t.i);
                if (r.ec != std::errc()) fail("number out of range");
            }
            i = j;
        } else if (c == '\'' || c == '"') {
            size_t j = i + 1;
            std::string s;
            while (j < src.size() && src[j] != c) {
                if (src[j] == '\\' && j + 1 < src.size()) {
                    char e = src[++j];
                    switch (e) {
                    case 'n': s += '\n'; break;
                    case 't': s += '\t'; break;
                    case 'r': s += '\r'; break;
                    case '\\': s += '\\'; break;
                    case '\'': s += '\''; break;
                    case '"': s += '"'; break;
                    default: s += '\\'; s += e; break;
                    }
                    ++j;
                } else {
                    s += src[j++];
                }
            }
            if (j >= src.size()) fail("unterminated string");
            t.type = Tok::Str;
            t.text = s;
            i = j + 1;
        } else {
            static const char* ops[] = {"==", "!=", "<=", ">=", "//", "**"};
            t.type = Tok::Op;
            for (const char* op : ops)
                if (src.compare(i, 2, op) == 0) { t.text = op; break; }
            if (t.text.empty()) {
                if (std::string("()[]{}.,:|~+-*/%<>=!").find(c) == std::string::npos) fail(std::string("unexpected character '") + c + "'");
                t.text = std::string(1, c);
            }
            i += t.text.size();
        }
        toks.push_back(std::move(t));
    }
    toks.push_back(Tok{});
    return toks;
}

struct Segment {
    enum Kind { Text, Expr, Stmt } kind = Text;
    std::string text;          // raw text, or the tag's inside
};

// Splits the source into text and tags, applying whitespace control with
// the settings chat templates are written for (trim and lstrip blocks on).
std::vector<Segment> splitSource(std::string src) {
    if (!src.empty() && src.back() == '\n') src.pop_back();
    if (!src.empty() && src.back() == '\r') src.pop_back();
    std::vector<Segment> segs;
    size_t pos = 0;
    bool stripNext = false, trimNewline = false;
    auto addText = [&](std::string text) {
        if (stripNext) {
            size_t k = 0;
            while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
            text.erase(0, k);
        } else if (trimNewline) {
            if (text.compare(0, 1, "\n") == 0) text.erase(0, 1);
            else if (text.compare(0, 2, "\r\n") == 0) text.erase(0, 2);
        }
        stripNext = trimNewline = false;
        segs.push_back({Segment::Text, std::move(text)});
    };
    while (pos <= src.size()) {
        size_t open = src.find('{', pos);
        while (open != std::string::npos && open + 1 < src.size() && src[open + 1] != '{' && src[open + 1] != '%' && src[open + 1] != '#')
            open = src.find('{', open + 1);
        if (open == std::string::npos || open + 1 >= src.size()) {
            addText(src.substr(pos));
            break;
        }
        addText(src.substr(pos, open - pos));
        char kind = src[open + 1];
        size_t inner = open + 2;
        bool leftStrip = inner < src.size() && src[inner] == '-';
        bool leftKeep = inner < src.size() && src[inner] == '+';
        if (leftStrip || leftKeep) ++inner;
        std::string& prev = segs.back().text;
        if (leftStrip) {
            while (!prev.empty() && std::isspace(static_cast<unsigned char>(prev.back()))) prev.pop_back();
        } else if (kind != '{' && !leftKeep) {
            // A block tag alone at the start of its line takes that line's indent.
            size_t r = open;
            while (r > 0 && (src[r - 1] == ' ' || src[r - 1] == '\t')) --r;
            if (r == 0 || src[r - 1] == '\n') {
                size_t k = prev.size();
                while (k > 0 && (prev[k - 1] == ' ' || prev[k - 1] == '\t')) --k;
                prev.erase(k);
            }
        }
        size_t close;
        std::string closer = kind == '{' ? "}}" : kind == '%' ? "%}" : "#}";
        if (kind == '#') {
            close = src.find(closer, inner);
        } else {
            close = std::string::npos;
            char quote = 0;
            for (size_t k = inner; k + 1 < src.size(); ++k) {
                if (quote) {
                    if (src[k] == '\\') ++k;
                    else if (src[k] == quote) quote = 0;
                } else if (src[k] == '\'' || src[k] == '"') {
                    quote = src[k];
                } else if (src.compare(k, 2, closer) == 0) {
                    close = k;
                    break;
                }
            }
        }
        if (close == std::string::npos) fail("unclosed tag");
        size_t innerEnd = close;
        bool rightStrip = innerEnd > inner && src[innerEnd - 1] == '-';
        bool rightKeep = innerEnd > inner && src[innerEnd - 1] == '+';
        if (rightStrip || rightKeep) --innerEnd;
        if (kind != '#') segs.push_back({kind == '{' ? Segment::Expr : Segment::Stmt, src.substr(inner, innerEnd - inner)});
        pos = close + 2;
        stripNext = rightStrip;
        trimNewline = !rightStrip && !rightKeep && kind != '{';
        if (pos >= src.size()) {
            addText("");
            break;
        }
    }
    return segs;
}

// ---------------------------------------------------------------- syntax

struct Expr {
    enum Op { Lit, Name, Attr, Item, Slice, Call, Filter, Test, Not, Neg, Pos, Binary, Cond, List, Dict, Tuple } op = Lit;
    OJ lit;
    std::string name;                    // name, attribute, operator, filter or test
    bool negate = false;                 // "is not"
    std::vector<std::unique_ptr<Expr>> kids;
    std::vector<std::pair<std::string, std::unique_ptr<Expr>>> kwargs;
    size_t height = 1;                   // of the tree below, this node included
};
using ExprPtr = std::unique_ptr<Expr>;

} // namespace

struct ChatTemplate::Node {
    enum Kind { Block, Text, Output, If, For, Set, SetBlock, Break, Continue } kind = Block;
    std::string text;
    ExprPtr expr;                                          // output, set value, for iterable
    ExprPtr cond;                                          // for's filter
    std::vector<std::string> targets;                      // set and for names
    std::string attr;                                      // set ns.attr
    std::vector<std::pair<ExprPtr, std::unique_ptr<Node>>> branches;
    std::unique_ptr<Node> body, elseBody;
    std::vector<std::unique_ptr<Node>> children;
};

namespace {

using Node = ChatTemplate::Node;

class ExprParser {
public:
    ExprParser(const std::vector<Tok>& toks, size_t start, size_t maxDepth) : t_(toks), p_(start), maxDepth_(maxDepth) {}
    size_t pos() const { return p_; }
    const Tok& peek(size_t ahead = 0) const { return t_[std::min(p_ + ahead, t_.size() - 1)]; }
    bool isOp(const char* op) const { return peek().type == Tok::Op && peek().text == op; }
    bool isName(const char* n) const { return peek().type == Tok::Name && peek().text == n; }
    bool accept(const char* op) { if (isOp(op)) { ++p_; return true; } return false; }
    bool acceptName(const char* n) { if (isName(n)) { ++p_; return true; } return false; }
    void expect(const char* op) { if (!accept(op)) fail(std::string("expected '") + op + "'"); }
    std::string name() {
        if (peek().type != Tok::Name) fail("expected a name");
        return t_[p_++].text;
    }
    bool atEnd() const { return peek().type == Tok::End; }

    ExprPtr expression(bool allowCond = true) {
        Guard g(*this);
        ExprPtr e = orExpr();
        if (allowCond && isName("if")) {
            ++p_;
            auto c = std::make_unique<Expr>();
            c->op = Expr::Cond;
            ExprPtr cond = orExpr();
            ExprPtr otherwise;
            if (acceptName("else")) otherwise = expression();
            c->kids.push_back(std::move(e));
            c->kids.push_back(std::move(cond));
            c->kids.push_back(std::move(otherwise));
            return seal(std::move(c));
        }
        return e;
    }
    // A bare tuple ("a, b") where statements allow one.
    ExprPtr tupleOrExpression() {
        ExprPtr first = expression();
        if (!isOp(",")) return first;
        auto t = std::make_unique<Expr>();
        t->op = Expr::Tuple;
        t->kids.push_back(std::move(first));
        while (accept(",")) {
            if (atEnd()) break;
            t->kids.push_back(expression());
        }
        return seal(std::move(t));
    }

private:
    struct Guard {
        ExprParser& p;
        explicit Guard(ExprParser& parser) : p(parser) { if (++p.depth_ > p.maxDepth_) fail("expression nested too deeply"); }
        ~Guard() { --p.depth_; }
    };
    // Chains built by repetition ("a + b + c …", "x|f|f|f …") nest without
    // recursing in the parser: every node's height is checked as it is made,
    // so evaluating and freeing the tree stays within the depth limit.
    ExprPtr seal(ExprPtr e) {
        size_t h = 0;
        for (const auto& k : e->kids) if (k) h = std::max(h, k->height);
        for (const auto& kv : e->kwargs) if (kv.second) h = std::max(h, kv.second->height);
        e->height = h + 1;
        if (e->height > maxDepth_) fail("expression nested too deeply");
        return e;
    }
    ExprPtr binary(std::string op, ExprPtr a, ExprPtr b) {
        auto e = std::make_unique<Expr>();
        e->op = Expr::Binary;
        e->name = std::move(op);
        e->kids.push_back(std::move(a));
        e->kids.push_back(std::move(b));
        return seal(std::move(e));
    }
    ExprPtr orExpr() {
        ExprPtr e = andExpr();
        while (acceptName("or")) e = binary("or", std::move(e), andExpr());
        return e;
    }
    ExprPtr andExpr() {
        ExprPtr e = notExpr();
        while (acceptName("and")) e = binary("and", std::move(e), notExpr());
        return e;
    }
    ExprPtr notExpr() {
        Guard g(*this);
        if (isName("not")) {
            ++p_;
            auto e = std::make_unique<Expr>();
            e->op = Expr::Not;
            e->kids.push_back(notExpr());
            return seal(std::move(e));
        }
        return compare();
    }
    ExprPtr compare() {
        ExprPtr e = math1();
        for (;;) {
            const Tok& t = peek();
            if (t.type == Tok::Op && (t.text == "==" || t.text == "!=" || t.text == "<" || t.text == ">" || t.text == "<=" || t.text == ">=")) {
                std::string op = t.text;
                ++p_;
                e = binary(op, std::move(e), math1());
            } else if (isName("in")) {
                ++p_;
                e = binary("in", std::move(e), math1());
            } else if (isName("not") && peek(1).type == Tok::Name && peek(1).text == "in") {
                p_ += 2;
                e = binary("not in", std::move(e), math1());
            } else {
                return e;
            }
        }
    }
    ExprPtr math1() {
        ExprPtr e = concat();
        while (isOp("+") || isOp("-")) {
            std::string op = t_[p_++].text;
            e = binary(op, std::move(e), concat());
        }
        return e;
    }
    ExprPtr concat() {
        ExprPtr e = math2();
        while (accept("~")) e = binary("~", std::move(e), math2());
        return e;
    }
    ExprPtr math2() {
        ExprPtr e = power();
        while (isOp("*") || isOp("/") || isOp("//") || isOp("%")) {
            std::string op = t_[p_++].text;
            e = binary(op, std::move(e), power());
        }
        return e;
    }
    ExprPtr power() {
        ExprPtr e = unary();
        while (accept("**")) e = binary("**", std::move(e), unary());
        return e;
    }
    ExprPtr unary() {
        Guard g(*this);
        if (isOp("-") || isOp("+")) {
            bool neg = t_[p_++].text == "-";
            auto e = std::make_unique<Expr>();
            e->op = neg ? Expr::Neg : Expr::Pos;
            e->kids.push_back(unary());
            return seal(std::move(e));
        }
        ExprPtr e = postfix(primary());
        // Filters and tests bind to the operand before them.
        for (;;) {
            if (accept("|")) {
                auto f = std::make_unique<Expr>();
                f->op = Expr::Filter;
                f->name = name();
                f->kids.push_back(std::move(e));
                if (accept("(")) arguments(*f);
                e = postfix(seal(std::move(f)));
            } else if (isName("is")) {
                ++p_;
                auto t = std::make_unique<Expr>();
                t->op = Expr::Test;
                t->negate = acceptName("not");
                if (peek().type == Tok::Name) t->name = name();
                else if (isOp("==")) { ++p_; t->name = "eq"; }
                else fail("expected a test name");
                t->kids.push_back(std::move(e));
                if (accept("(")) arguments(*t);
                else if (peek().type == Tok::Str || peek().type == Tok::Int || peek().type == Tok::Float ||
                         (peek().type == Tok::Name && (peek().text == "none" || peek().text == "None" || peek().text == "true" ||
                                                       peek().text == "false" || peek().text == "True" || peek().text == "False")))
                    t->kids.push_back(primary());
                e = seal(std::move(t));
            } else {
                return e;
            }
        }
    }
    void arguments(Expr& call) {
        while (!accept(")")) {
            if (atEnd()) fail("unclosed call");
            if (peek().type == Tok::Name && peek(1).type == Tok::Op && peek(1).text == "=") {
                std::string key = name();
                ++p_;
                call.kwargs.emplace_back(key, expression());
            } else {
                call.kids.push_back(expression());
            }
            if (!accept(",")) {
                expect(")");
                break;
            }
        }
    }
    ExprPtr postfix(ExprPtr e) {
        for (;;) {
            if (accept(".")) {
                auto a = std::make_unique<Expr>();
                a->op = Expr::Attr;
                if (peek().type == Tok::Int) a->name = std::to_string(t_[p_++].i);
                else a->name = name();
                a->kids.push_back(std::move(e));
                e = seal(std::move(a));
            } else if (accept("[")) {
                Guard g(*this);
                ExprPtr start, stop, step;
                bool slice = false;
                if (!isOp(":")) start = expression();
                if (accept(":")) {
                    slice = true;
                    if (!isOp(":") && !isOp("]")) stop = expression();
                    if (accept(":") && !isOp("]")) step = expression();
                }
                expect("]");
                auto s = std::make_unique<Expr>();
                s->op = slice ? Expr::Slice : Expr::Item;
                s->kids.push_back(std::move(e));
                s->kids.push_back(std::move(start));
                if (slice) {
                    s->kids.push_back(std::move(stop));
                    s->kids.push_back(std::move(step));
                } else if (!s->kids[1]) {
                    fail("empty subscript");
                }
                e = seal(std::move(s));
            } else if (accept("(")) {
                auto c = std::make_unique<Expr>();
                c->op = Expr::Call;
                c->kids.push_back(std::move(e));
                arguments(*c);
                e = seal(std::move(c));
            } else {
                return e;
            }
        }
    }
    ExprPtr primary() {
        Guard g(*this);
        const Tok& t = peek();
        auto e = std::make_unique<Expr>();
        switch (t.type) {
        case Tok::Int: e->lit = t.i; ++p_; return e;
        case Tok::Float: e->lit = t.f; ++p_; return e;
        case Tok::Str: {
            std::string s = t.text;
            ++p_;
            while (peek().type == Tok::Str) s += t_[p_++].text; // adjacent literals join
            e->lit = s;
            return e;
        }
        case Tok::Name: {
            std::string n = t.text;
            ++p_;
            if (n == "true" || n == "True") e->lit = true;
            else if (n == "false" || n == "False") e->lit = false;
            else if (n == "none" || n == "None") e->lit = nullptr;
            else { e->op = Expr::Name; e->name = n; }
            return e;
        }
        case Tok::Op:
            if (accept("(")) {
                if (accept(")")) { e->op = Expr::Tuple; return e; }
                ExprPtr inner = expression();
                if (isOp(",")) {
                    e->op = Expr::Tuple;
                    e->kids.push_back(std::move(inner));
                    while (accept(",")) {
                        if (isOp(")")) break;
                        e->kids.push_back(expression());
                    }
                    expect(")");
                    return seal(std::move(e));
                }
                expect(")");
                return inner;
            }
            if (accept("[")) {
                e->op = Expr::List;
                while (!accept("]")) {
                    if (atEnd()) fail("unclosed list");
                    e->kids.push_back(expression());
                    if (!accept(",")) { expect("]"); break; }
                }
                return seal(std::move(e));
            }
            if (accept("{")) {
                e->op = Expr::Dict;
                while (!accept("}")) {
                    if (atEnd()) fail("unclosed dict");
                    e->kids.push_back(expression());
                    expect(":");
                    e->kids.push_back(expression());
                    if (!accept(",")) { expect("}"); break; }
                }
                return seal(std::move(e));
            }
            break;
        case Tok::End: break;
        }
        fail("unexpected '" + t.text + "' in expression");
    }

    const std::vector<Tok>& t_;
    size_t p_;
    size_t maxDepth_;
    size_t depth_ = 0;
};

class TemplateParser {
public:
    TemplateParser(std::vector<Segment> segs, size_t maxDepth) : segs_(std::move(segs)), maxDepth_(maxDepth) {}

    std::unique_ptr<Node> parseAll() {
        std::string end;
        auto root = block({}, end);
        if (i_ < segs_.size()) fail("unexpected '" + end + "'");
        return root;
    }

private:
    std::unique_ptr<Node> block(const std::vector<std::string>& enders, std::string& ended) {
        if (++depth_ > maxDepth_) fail("statements nested too deeply");
        auto b = std::make_unique<Node>();
        b->kind = Node::Block;
        while (i_ < segs_.size()) {
            Segment& s = segs_[i_];
            if (s.kind == Segment::Text) {
                if (!s.text.empty()) {
                    auto t = std::make_unique<Node>();
                    t->kind = Node::Text;
                    t->text = std::move(s.text);
                    b->children.push_back(std::move(t));
                }
                ++i_;
                continue;
            }
            std::vector<Tok> toks = lexTag(s.text);
            if (s.kind == Segment::Expr) {
                ExprParser p(toks, 0, maxDepth_);
                auto o = std::make_unique<Node>();
                o->kind = Node::Output;
                o->expr = p.expression();
                if (!p.atEnd()) fail("unexpected '" + p.peek().text + "' in output");
                b->children.push_back(std::move(o));
                ++i_;
                continue;
            }
            if (toks.empty() || toks[0].type != Tok::Name) fail("empty statement");
            const std::string& kw = toks[0].text;
            if (std::find(enders.begin(), enders.end(), kw) != enders.end()) {
                ended = kw;
                --depth_;
                return b;
            }
            ++i_;
            if (kw == "generation" || kw == "endgeneration") continue;
            b->children.push_back(statement(kw, toks));
        }
        if (!enders.empty()) fail("missing '" + enders.back() + "'");
        --depth_;
        return b;
    }

    std::unique_ptr<Node> statement(const std::string& kw, const std::vector<Tok>& toks) {
        ExprParser p(toks, 1, maxDepth_);
        auto n = std::make_unique<Node>();
        auto done = [&] { if (!p.atEnd()) fail("unexpected '" + p.peek().text + "' in " + kw); };
        if (kw == "if") {
            n->kind = Node::If;
            ExprPtr cond = p.expression();
            done();
            for (;;) {
                std::string ended;
                auto body = block({"elif", "else", "endif"}, ended);
                n->branches.emplace_back(std::move(cond), std::move(body));
                std::vector<Tok> tagToks = lexTag(segs_[i_].text);
                ++i_;
                if (ended == "elif") {
                    ExprParser q(tagToks, 1, maxDepth_);
                    cond = q.expression();
                    if (!q.atEnd()) fail("unexpected token in elif");
                    continue;
                }
                if (ended == "else") {
                    std::string e2;
                    n->elseBody = block({"endif"}, e2);
                    ++i_;
                }
                break;
            }
            return n;
        }
        if (kw == "for") {
            n->kind = Node::For;
            n->targets.push_back(p.name());
            while (p.accept(",")) n->targets.push_back(p.name());
            if (!p.acceptName("in")) fail("expected 'in'");
            n->expr = p.expression(false);
            if (p.acceptName("if")) n->cond = p.expression(false);
            if (p.isName("recursive")) fail("recursive loops are not supported");
            done();
            std::string ended;
            n->body = block({"else", "endfor"}, ended);
            ++i_;
            if (ended == "else") {
                std::string e2;
                n->elseBody = block({"endfor"}, e2);
                ++i_;
            }
            return n;
        }
        if (kw == "set") {
            std::string first = p.name();
            if (p.accept(".")) {
                n->attr = p.name();
            }
            n->targets.push_back(first);
            while (n->attr.empty() && p.accept(",")) n->targets.push_back(p.name());
            if (p.accept("=")) {
                n->kind = Node::Set;
                n->expr = p.tupleOrExpression();
                done();
                return n;
            }
            done();
            if (!n->attr.empty() || n->targets.size() != 1) fail("block set takes one name");
            n->kind = Node::SetBlock;
            std::string ended;
            n->body = block({"endset"}, ended);
            ++i_;
            return n;
        }
        if (kw == "break" || kw == "continue") {
            done();
            n->kind = kw == "break" ? Node::Break : Node::Continue;
            return n;
        }
        fail("unsupported tag '" + kw + "'");
    }

    std::vector<Segment> segs_;
    size_t i_ = 0;
    size_t maxDepth_;
    size_t depth_ = 0;
};

// ---------------------------------------------------------------- evaluation

enum class Flow { Normal, Break, Continue };

class Renderer {
public:
    Renderer(const TemplateLimits& limits, OJ variables) : lim_(limits), globals_(std::move(variables)) { scopes_.emplace_back(); }

    std::string out;

    Flow run(const Node& n) {
        Level level(*this);
        step();
        switch (n.kind) {
        case Node::Block:
            for (const auto& c : n.children) {
                Flow f = run(*c);
                if (f != Flow::Normal) return f;
            }
            return Flow::Normal;
        case Node::Text: emit(n.text); return Flow::Normal;
        case Node::Output: emit(toStr(eval(*n.expr))); return Flow::Normal;
        case Node::If:
            for (const auto& [cond, body] : n.branches)
                if (truthy(eval(*cond))) return run(*body);
            if (n.elseBody) return run(*n.elseBody);
            return Flow::Normal;
        case Node::For: return runFor(n);
        case Node::Set: {
            Value v = eval(*n.expr);
            assign(n, std::move(v));
            return Flow::Normal;
        }
        case Node::SetBlock: {
            std::string saved = std::move(out);
            out.clear();
            run(*n.body);
            std::string captured = std::move(out);
            out = std::move(saved);
            charge(captured.size());
            scopes_.back()[n.targets[0]] = Value::of(captured);
            return Flow::Normal;
        }
        case Node::Break: return Flow::Break;
        case Node::Continue: return Flow::Continue;
        }
        return Flow::Normal;
    }

private:
    // Every level of evaluation, statements and expressions alike, counts
    // against one depth limit.
    struct Level {
        Renderer& r;
        explicit Level(Renderer& renderer) : r(renderer) {
            if (++r.depth_ > 2 * r.lim_.maxDepth) fail("template nested too deeply");
        }
        ~Level() { --r.depth_; }
    };
    // One budget for the work and the memory a render uses: each step, and
    // every value made, by its size. A template whose cost is in its values
    // (repetition, doubling, a string grown in a loop) ends like a long one.
    static constexpr size_t stepCost = 16;
    void charge(size_t units) {
        if (units > lim_.maxWork || work_ > lim_.maxWork - units) fail("template ran too long");
        work_ += units;
    }
    static size_t times(size_t a, size_t b) {
        size_t r = 0;
        return __builtin_mul_overflow(a, b, &r) ? SIZE_MAX : r;
    }
    // Charges a value's size as it is walked; too deep a value is refused
    // before anything recursive (copies, comparisons, dumps) meets it.
    void admit(const OJ& j, size_t depth = 0) {
        if (depth > lim_.maxDepth) fail("value nested too deeply");
        charge(32);
        if (j.is_string()) charge(j.get_ref<const std::string&>().size());
        else if (j.is_array()) for (const auto& e : j) admit(e, depth + 1);
        else if (j.is_object())
            for (auto it = j.begin(); it != j.end(); ++it) {
                charge(it.key().size());
                admit(it.value(), depth + 1);
            }
    }
    void admit(const Value& v) {
        if (v.kind == Value::Data) admit(v.data);
    }
    void step() {
        if (++steps_ > lim_.maxSteps) fail("template ran too long");
        charge(stepCost);
    }
    void emit(const std::string& s) {
        if (out.size() + s.size() > lim_.maxOutputBytes) fail("template output too large");
        out += s;
    }

    void assign(const Node& n, Value v) {
        if (!n.attr.empty()) {
            Value target = lookup(n.targets[0]);
            if (target.kind != Value::Namespace) fail("cannot set an attribute of '" + n.targets[0] + "'");
            if (v.kind != Value::Data) fail("namespace fields hold plain values");
            (*target.ns)[n.attr] = std::move(v.data);
            return;
        }
        if (n.targets.size() == 1) {
            scopes_.back()[n.targets[0]] = std::move(v);
            return;
        }
        if (v.kind != Value::Data || !v.data.is_array() || v.data.size() != n.targets.size()) fail("cannot unpack the value");
        for (size_t i = 0; i < n.targets.size(); ++i) scopes_.back()[n.targets[i]] = Value::of(v.data[i]);
    }

    Flow runFor(const Node& n) {
        Value seq = eval(*n.expr);
        std::vector<OJ> items;
        if (seq.kind == Value::Undefined) {
            // Iterating nothing is allowed, as in Jinja.
        } else if (seq.kind == Value::Namespace) {
            for (auto it = seq.ns->begin(); it != seq.ns->end(); ++it) items.push_back(it.key());
        } else if (seq.kind != Value::Data) {
            fail("cannot iterate a function");
        } else if (seq.data.is_array()) {
            items.assign(seq.data.begin(), seq.data.end());
        } else if (seq.data.is_object()) {
            for (auto it = seq.data.begin(); it != seq.data.end(); ++it) items.push_back(it.key());
        } else if (seq.data.is_string()) {
            for (char32_t cp : decodeUtf8(seq.str())) { std::string s; appendUtf8(s, cp); items.push_back(s); }
        } else if (!seq.data.is_null()) {
            fail("value is not iterable");
        }
        scopes_.emplace_back();
        if (n.cond) {
            std::vector<OJ> kept;
            for (auto& item : items) {
                count();
                bind(n, item);
                if (truthy(eval(*n.cond))) kept.push_back(std::move(item));
            }
            items = std::move(kept);
        }
        const size_t len = items.size();
        for (size_t i = 0; i < len; ++i) {
            count();
            scopes_.back().clear();
            admit(items[i]);
            bind(n, items[i]);
            OJ loop = OJ::object();
            loop["index"] = i + 1;
            loop["index0"] = i;
            loop["revindex"] = len - i;
            loop["revindex0"] = len - i - 1;
            loop["first"] = i == 0;
            loop["last"] = i + 1 == len;
            loop["length"] = len;
            if (i > 0) loop["previtem"] = items[i - 1];
            if (i + 1 < len) loop["nextitem"] = items[i + 1];
            admit(loop);
            scopes_.back()["loop"] = Value::of(std::move(loop));
            Flow f = run(*n.body);
            if (f == Flow::Break) break;
        }
        scopes_.pop_back();
        if (len == 0 && n.elseBody) return run(*n.elseBody);
        return Flow::Normal;
    }
    void count() { if (++iterations_ > lim_.maxIterations) fail("template loops too long"); }
    void bind(const Node& n, const OJ& item) {
        if (n.targets.size() == 1) {
            scopes_.back()[n.targets[0]] = Value::of(item);
            return;
        }
        if (!item.is_array() || item.size() != n.targets.size()) fail("cannot unpack the loop item");
        for (size_t k = 0; k < n.targets.size(); ++k) scopes_.back()[n.targets[k]] = Value::of(item[k]);
    }

    Value lookup(const std::string& name) {
        for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
            auto f = it->find(name);
            if (f != it->end()) return f->second;
        }
        auto g = globals_.find(name);
        if (g != globals_.end()) return Value::of(*g);
        static const char* builtins[] = {"raise_exception", "namespace", "range", "dict"};
        for (const char* b : builtins)
            if (name == b) return Value::fn(name);
        return Value{};
    }

    static OJ need(const Value& v, const char* what) {
        if (v.kind == Value::Namespace) return *v.ns;
        if (v.kind != Value::Data) fail(std::string(what) + " needs a value");
        return v.data;
    }
    static int64_t toInt(const Value& v, const char* what) {
        if (v.kind == Value::Data && v.data.is_number_integer()) return v.data.get<int64_t>();
        if (v.kind == Value::Data && v.data.is_boolean()) return v.data.get<bool>() ? 1 : 0;
        fail(std::string(what) + " needs an integer");
    }
    static bool isNumber(const Value& v) { return v.kind == Value::Data && (v.data.is_number() || v.data.is_boolean()); }
    static double toFloat(const Value& v) {
        if (v.data.is_boolean()) return v.data.get<bool>() ? 1.0 : 0.0;
        return v.data.get<double>();
    }
    static bool isIntLike(const Value& v) { return v.kind == Value::Data && (v.data.is_number_integer() || v.data.is_boolean()); }

    Value attribute(const Value& obj, const std::string& name) {
        if (obj.kind == Value::Undefined) fail("'" + name + "' of an undefined value");
        if (obj.kind == Value::Namespace) {
            auto f = obj.ns->find(name);
            if (f != obj.ns->end()) return Value::of(*f);
            return Value{};
        }
        if (obj.kind != Value::Data) return Value{};
        const OJ& j = obj.data;
        if (j.is_object()) {
            auto f = j.find(name);
            if (f != j.end()) return Value::of(*f);
            static const char* methods[] = {"items", "keys", "values", "get"};
            for (const char* m : methods)
                if (name == m) return Value::fn(name, std::make_shared<Value>(obj));
            return Value{};
        }
        if (j.is_string()) {
            static const char* methods[] = {"startswith", "endswith", "strip", "lstrip", "rstrip", "split", "upper", "lower",
                                            "title", "capitalize", "replace", "find", "count", "join", "splitlines", "format"};
            for (const char* m : methods)
                if (name == m) return Value::fn(name, std::make_shared<Value>(obj));
        }
        return Value{};
    }

    Value item(const Value& obj, const Value& key) {
        if (obj.kind == Value::Undefined) fail("subscript of an undefined value");
        if (obj.kind == Value::Namespace) {
            if (!key.isString()) return Value{};
            return attribute(obj, key.str());
        }
        if (obj.kind != Value::Data) fail("cannot subscript a function");
        const OJ& j = obj.data;
        if (j.is_array() || j.is_string()) {
            if (!isIntLike(key)) {
                if (key.isString()) return attribute(obj, key.str());
                fail("list index is not an integer");
            }
            int64_t i = toInt(key, "index");
            if (j.is_array()) {
                int64_t n = static_cast<int64_t>(j.size());
                if (i < 0) i += n;
                if (i < 0 || i >= n) return Value{};
                return Value::of(j[static_cast<size_t>(i)]);
            }
            std::vector<char32_t> cps = decodeUtf8(j.get_ref<const std::string&>());
            int64_t n = static_cast<int64_t>(cps.size());
            if (i < 0) i += n;
            if (i < 0 || i >= n) return Value{};
            std::string s;
            appendUtf8(s, cps[static_cast<size_t>(i)]);
            return Value::of(s);
        }
        if (j.is_object()) {
            if (!key.isString()) return Value{};
            auto f = j.find(key.str());
            if (f != j.end()) return Value::of(*f);
            return Value{};
        }
        fail("value cannot be subscripted");
    }

    template <typename Seq>
    static Seq sliceOf(const Seq& in, std::optional<int64_t> start, std::optional<int64_t> stop, std::optional<int64_t> stepOpt) {
        int64_t n = static_cast<int64_t>(in.size());
        int64_t st = stepOpt.value_or(1);
        if (st == 0) fail("slice step cannot be zero");
        auto norm = [&](std::optional<int64_t> v, int64_t dflt, int64_t lo, int64_t hi) {
            if (!v) return dflt;
            int64_t x = *v < 0 ? *v + n : *v;
            return std::clamp(x, lo, hi);
        };
        Seq out;
        if (st > 0) {
            int64_t b = norm(start, 0, 0, n), e = norm(stop, n, 0, n);
            for (int64_t i = b; i < e; i += st) out.push_back(in[static_cast<size_t>(i)]);
        } else {
            int64_t b = norm(start, n - 1, -1, n - 1), e = norm(stop, -1, -1, n - 1);
            for (int64_t i = b; i > e; i += st) out.push_back(in[static_cast<size_t>(i)]);
        }
        return out;
    }

    Value slice(const Expr& e) {
        Value obj = eval(*e.kids[0]);
        auto bound = [&](size_t k) -> std::optional<int64_t> {
            if (!e.kids[k]) return std::nullopt;
            Value v = eval(*e.kids[k]);
            if (v.isNone()) return std::nullopt;
            return toInt(v, "slice");
        };
        auto a = bound(1), b = bound(2), c = bound(3);
        if (obj.kind == Value::Data && obj.data.is_array()) {
            std::vector<OJ> items(obj.data.begin(), obj.data.end());
            OJ out = OJ::array();
            for (auto& x : sliceOf(items, a, b, c)) out.push_back(std::move(x));
            return Value::of(out);
        }
        if (obj.isString()) return Value::of(encodeUtf8(sliceOf(decodeUtf8(obj.str()), a, b, c)));
        fail("value cannot be sliced");
    }

    static bool equal(const Value& a, const Value& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Value::Undefined) return true;
        if (a.kind == Value::Namespace) return a.ns == b.ns;
        if (a.kind == Value::Function) return a.function == b.function;
        if (isNumber(a) && isNumber(b)) return toFloat(a) == toFloat(b);
        return a.data == b.data;
    }

    static bool contains(const Value& hay, const Value& needle) {
        if (hay.kind == Value::Namespace) return needle.isString() && hay.ns->contains(needle.str());
        if (hay.kind != Value::Data) return false;
        if (hay.data.is_string()) {
            if (!needle.isString()) fail("'in <string>' needs a string");
            return hay.str().find(needle.str()) != std::string::npos;
        }
        if (hay.data.is_array()) {
            for (const auto& e : hay.data)
                if (equal(Value::of(e), needle)) return true;
            return false;
        }
        if (hay.data.is_object()) return needle.isString() && hay.data.contains(needle.str());
        fail("'in' needs a sequence");
    }

    static int compareValues(const Value& a, const Value& b) {
        if (isNumber(a) && isNumber(b)) {
            double x = toFloat(a), y = toFloat(b);
            return x < y ? -1 : x > y ? 1 : 0;
        }
        if (a.isString() && b.isString()) return a.str().compare(b.str()) < 0 ? -1 : a.str() == b.str() ? 0 : 1;
        fail("values cannot be ordered");
    }

    Value arith(const std::string& op, const Value& a, const Value& b) {
        if (op == "+") {
            if (a.isString() && b.isString()) {
                if (a.str().size() + b.str().size() > lim_.maxOutputBytes) fail("string too large");
                return Value::of(a.str() + b.str());
            }
            if (a.kind == Value::Data && b.kind == Value::Data && a.data.is_array() && b.data.is_array()) {
                OJ out = a.data;
                for (const auto& e : b.data) out.push_back(e);
                admit(out);
                return Value::of(out);
            }
        }
        if (op == "*" && ((a.isString() && isIntLike(b)) || (isIntLike(a) && b.isString()))) {
            const std::string& s = a.isString() ? a.str() : b.str();
            int64_t times = std::max<int64_t>(0, a.isString() ? toInt(b, "*") : toInt(a, "*"));
            if (s.empty() || times == 0) return Value::of(std::string());
            if (static_cast<uint64_t>(times) > lim_.maxOutputBytes / s.size()) fail("string too large");
            charge(static_cast<size_t>(times) * s.size());
            std::string out;
            out.reserve(static_cast<size_t>(times) * s.size());
            for (int64_t i = 0; i < times; ++i) out += s;
            return Value::of(out);
        }
        if (!isNumber(a) || !isNumber(b)) fail("unsupported operands for " + op);
        if (isIntLike(a) && isIntLike(b) && op != "/") {
            int64_t x = toInt(a, op.c_str()), y = toInt(b, op.c_str()), r = 0;
            if (op == "+") { if (__builtin_add_overflow(x, y, &r)) fail("integer overflow"); }
            else if (op == "-") { if (__builtin_sub_overflow(x, y, &r)) fail("integer overflow"); }
            else if (op == "*") { if (__builtin_mul_overflow(x, y, &r)) fail("integer overflow"); }
            else if (op == "//" || op == "%") {
                if (y == 0) fail("division by zero");
                if (x == INT64_MIN && y == -1) fail("integer overflow");
                int64_t q = x / y, m = x % y;
                if (m != 0 && ((m < 0) != (y < 0))) { --q; m += y; }
                r = op == "//" ? q : m;
            } else if (op == "**") {
                if (y < 0) return Value::of(std::pow(static_cast<double>(x), static_cast<double>(y)));
                // By squaring: the cost is the exponent's bits, never its value.
                r = 1;
                int64_t base = x;
                for (int64_t e = y; e > 0; e >>= 1) {
                    if ((e & 1) && __builtin_mul_overflow(r, base, &r)) fail("integer overflow");
                    if (e > 1 && __builtin_mul_overflow(base, base, &base)) {
                        // Overflow of a square matters only when it is used; 0, 1 and -1 never grow.
                        fail("integer overflow");
                    }
                }
            }
            return Value::of(r);
        }
        double x = toFloat(a), y = toFloat(b);
        if (op == "+") return Value::of(x + y);
        if (op == "-") return Value::of(x - y);
        if (op == "*") return Value::of(x * y);
        if (op == "/") { if (y == 0) fail("division by zero"); return Value::of(x / y); }
        if (op == "//") { if (y == 0) fail("division by zero"); return Value::of(std::floor(x / y)); }
        if (op == "%") { if (y == 0) fail("division by zero"); return Value::of(x - std::floor(x / y) * y); }
        if (op == "**") return Value::of(std::pow(x, y));
        fail("unknown operator " + op);
    }

    Value eval(const Expr& e) {
        Level level(*this);
        step();
        Value v = evalNode(e);
        admit(v);
        return v;
    }

    // The work of finding one text in another, which may be quadratic.
    void chargeSearch(size_t hay, size_t needle) { charge(times(hay, std::max<size_t>(1, needle))); }

    Value evalNode(const Expr& e) {
        switch (e.op) {
        case Expr::Lit: return Value::of(e.lit);
        case Expr::Name: return lookup(e.name);
        case Expr::Attr: return attribute(eval(*e.kids[0]), e.name);
        case Expr::Item: return item(eval(*e.kids[0]), eval(*e.kids[1]));
        case Expr::Slice: return slice(e);
        case Expr::Not: return Value::of(!truthy(eval(*e.kids[0])));
        case Expr::Neg:
        case Expr::Pos: {
            Value v = eval(*e.kids[0]);
            if (!isNumber(v)) fail("unary operator needs a number");
            if (e.op == Expr::Pos) return v;
            if (isIntLike(v)) {
                int64_t x = toInt(v, "-");
                if (x == INT64_MIN) fail("integer overflow");
                return Value::of(-x);
            }
            return Value::of(-toFloat(v));
        }
        case Expr::Cond:
            if (truthy(eval(*e.kids[1]))) return eval(*e.kids[0]);
            return e.kids[2] ? eval(*e.kids[2]) : Value{};
        case Expr::List:
        case Expr::Tuple: {
            OJ out = OJ::array();
            for (const auto& k : e.kids) out.push_back(need(eval(*k), "list"));
            return Value::of(out);
        }
        case Expr::Dict: {
            OJ out = OJ::object();
            for (size_t k = 0; k + 1 < e.kids.size(); k += 2) {
                Value key = eval(*e.kids[k]);
                if (!key.isString()) fail("dict keys must be strings");
                out[key.str()] = need(eval(*e.kids[k + 1]), "dict");
            }
            return Value::of(out);
        }
        case Expr::Binary: {
            const std::string& op = e.name;
            if (op == "and") {
                Value a = eval(*e.kids[0]);
                return truthy(a) ? eval(*e.kids[1]) : a;
            }
            if (op == "or") {
                Value a = eval(*e.kids[0]);
                return truthy(a) ? a : eval(*e.kids[1]);
            }
            Value a = eval(*e.kids[0]), b = eval(*e.kids[1]);
            if ((op == "in" || op == "not in") && a.isString() && b.isString()) chargeSearch(b.str().size(), a.str().size());
            if ((op == "in" || op == "not in") && b.kind == Value::Data && b.data.is_array()) {
                size_t each = 0;
                if (a.kind == Value::Data) each = a.isString() ? a.str().size() : 32;
                charge(times(b.data.size(), each + 1));
            }
            if (op == "==") return Value::of(equal(a, b));
            if (op == "!=") return Value::of(!equal(a, b));
            if (op == "in") return Value::of(contains(b, a));
            if (op == "not in") return Value::of(!contains(b, a));
            if (op == "<") return Value::of(compareValues(a, b) < 0);
            if (op == ">") return Value::of(compareValues(a, b) > 0);
            if (op == "<=") return Value::of(compareValues(a, b) <= 0);
            if (op == ">=") return Value::of(compareValues(a, b) >= 0);
            if (op == "~") {
                std::string s = toStr(a) + toStr(b);
                if (s.size() > lim_.maxOutputBytes) fail("string too large");
                return Value::of(s);
            }
            return arith(op, a, b);
        }
        case Expr::Call: {
            Value callee = eval(*e.kids[0]);
            if (callee.kind != Value::Function) fail("value is not callable");
            std::vector<Value> args;
            for (size_t k = 1; k < e.kids.size(); ++k) args.push_back(eval(*e.kids[k]));
            std::vector<std::pair<std::string, Value>> kwargs;
            for (const auto& [key, val] : e.kwargs) kwargs.emplace_back(key, eval(*val));
            return call(callee, args, kwargs);
        }
        case Expr::Filter: {
            std::vector<Value> args{eval(*e.kids[0])};
            for (size_t k = 1; k < e.kids.size(); ++k) args.push_back(eval(*e.kids[k]));
            std::vector<std::pair<std::string, Value>> kwargs;
            for (const auto& [key, val] : e.kwargs) kwargs.emplace_back(key, eval(*val));
            return filter(e.name, args, kwargs);
        }
        case Expr::Test: {
            Value subject = eval(*e.kids[0]);
            std::vector<Value> args;
            for (size_t k = 1; k < e.kids.size(); ++k) args.push_back(eval(*e.kids[k]));
            bool r = test(e.name, subject, args);
            return Value::of(e.negate ? !r : r);
        }
        }
        fail("bad expression");
    }

    static const Value* kwarg(const std::vector<std::pair<std::string, Value>>& kwargs, const char* name) {
        for (const auto& [k, v] : kwargs)
            if (k == name) return &v;
        return nullptr;
    }

    bool test(const std::string& name, const Value& v, const std::vector<Value>& args) {
        const OJ& j = v.data;
        bool data = v.kind == Value::Data;
        if (name == "defined") return v.kind != Value::Undefined;
        if (name == "undefined") return v.kind == Value::Undefined;
        if (name == "none") return data && j.is_null();
        if (name == "boolean") return data && j.is_boolean();
        if (name == "true") return data && j.is_boolean() && j.get<bool>();
        if (name == "false") return data && j.is_boolean() && !j.get<bool>();
        if (name == "integer") return data && j.is_number_integer();
        if (name == "float") return data && j.is_number_float();
        if (name == "number") return data && j.is_number();
        if (name == "string") return data && j.is_string();
        if (name == "mapping") return (data && j.is_object()) || v.kind == Value::Namespace;
        if (name == "iterable" || name == "sequence") return data && (j.is_array() || j.is_object() || j.is_string());
        if (name == "callable") return v.kind == Value::Function;
        if (name == "odd" || name == "even") {
            int64_t x = toInt(v, name.c_str());
            return (x % 2 != 0) == (name == "odd");
        }
        if (name == "divisibleby") {
            if (args.empty()) fail("divisibleby needs a number");
            int64_t d = toInt(args[0], "divisibleby");
            if (d == 0) fail("division by zero");
            return toInt(v, "divisibleby") % d == 0;
        }
        if (name == "lower" || name == "upper") {
            if (!v.isString()) return false;
            for (char c : v.str())
                if (name == "lower" ? std::isupper(static_cast<unsigned char>(c)) : std::islower(static_cast<unsigned char>(c))) return false;
            return true;
        }
        if (args.empty()) fail("test '" + name + "' is not supported");
        const Value& o = args[0];
        if (name == "eq" || name == "equalto" || name == "sameas") return equal(v, o);
        if (name == "ne") return !equal(v, o);
        if (name == "lt" || name == "lessthan") return compareValues(v, o) < 0;
        if (name == "gt" || name == "greaterthan") return compareValues(v, o) > 0;
        if (name == "le") return compareValues(v, o) <= 0;
        if (name == "ge") return compareValues(v, o) >= 0;
        if (name == "in") return contains(o, v);
        fail("test '" + name + "' is not supported");
    }

    static std::string stripChars(const std::string& s, const std::optional<std::string>& chars, bool left, bool right) {
        auto strip = [&](char32_t c) {
            if (chars) {
                for (char32_t k : decodeUtf8(*chars)) if (k == c) return true;
                return false;
            }
            return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || isWhiteSpaceOrNewline(c);
        };
        std::vector<char32_t> cps = decodeUtf8(s);
        size_t b = 0, e = cps.size();
        if (left) while (b < e && strip(cps[b])) ++b;
        if (right) while (e > b && strip(cps[e - 1])) --e;
        return encodeUtf8(std::vector<char32_t>(cps.begin() + b, cps.begin() + e));
    }

    static std::string caseMap(const std::string& s, int mode) {
        // ASCII-only mapping is enough for the markers templates compare.
        std::string out = s;
        bool startOfWord = true;
        for (size_t i = 0; i < out.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(out[i]);
            if (mode == 0) out[i] = static_cast<char>(std::toupper(c));
            else if (mode == 1) out[i] = static_cast<char>(std::tolower(c));
            else if (mode == 2) {
                out[i] = static_cast<char>(startOfWord ? std::toupper(c) : std::tolower(c));
                startOfWord = !std::isalnum(c);
            } else {
                out[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
            }
        }
        return out;
    }

    std::vector<std::string> split(const std::string& s, const std::optional<std::string>& sep, int64_t maxSplit) {
        std::vector<std::string> parts;
        if (sep) {
            if (sep->empty()) fail("empty separator");
            chargeSearch(s.size(), sep->size());
            size_t pos = 0;
            for (size_t hit; (maxSplit < 0 || static_cast<int64_t>(parts.size()) < maxSplit) && (hit = s.find(*sep, pos)) != std::string::npos;
                 pos = hit + sep->size())
                parts.push_back(s.substr(pos, hit - pos));
            parts.push_back(s.substr(pos));
        } else {
            size_t i = 0;
            while (i < s.size()) {
                while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
                if (i >= s.size()) break;
                if (maxSplit >= 0 && static_cast<int64_t>(parts.size()) >= maxSplit) { parts.push_back(stripChars(s.substr(i), std::nullopt, false, true)); break; }
                size_t j = i;
                while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
                parts.push_back(s.substr(i, j - i));
                i = j;
            }
        }
        return parts;
    }

    Value call(const Value& fn, const std::vector<Value>& args, const std::vector<std::pair<std::string, Value>>& kwargs) {
        const std::string& name = fn.function;
        auto strArg = [&](size_t i, const char* what) -> std::string {
            if (i >= args.size() || !args[i].isString()) fail(std::string(what) + " needs a string");
            return args[i].str();
        };
        auto optStr = [&](size_t i) -> std::optional<std::string> {
            if (i >= args.size() || args[i].isNone()) return std::nullopt;
            if (!args[i].isString()) fail(name + " needs a string");
            return args[i].str();
        };
        if (!fn.self) {
            if (name == "raise_exception") fail(args.empty() ? "template raised an error" : toStr(args[0]));
            if (name == "namespace" || name == "dict") {
                OJ fields = OJ::object();
                for (const auto& a : args)
                    if (a.kind == Value::Data && a.data.is_object())
                        for (auto it = a.data.begin(); it != a.data.end(); ++it) fields[it.key()] = it.value();
                for (const auto& [k, v] : kwargs) fields[k] = need(v, name.c_str());
                if (name == "dict") return Value::of(fields);
                Value v;
                v.kind = Value::Namespace;
                v.ns = std::make_shared<OJ>(std::move(fields));
                return v;
            }
            if (name == "range") {
                int64_t start = 0, stop = 0, stepBy = 1;
                if (args.size() == 1) stop = toInt(args[0], "range");
                else if (args.size() >= 2) { start = toInt(args[0], "range"); stop = toInt(args[1], "range"); }
                if (args.size() >= 3) stepBy = toInt(args[2], "range");
                if (stepBy == 0) fail("range step cannot be zero");
                OJ out = OJ::array();
                for (int64_t i = start; stepBy > 0 ? i < stop : i > stop; i += stepBy) {
                    count();
                    out.push_back(i);
                }
                return Value::of(out);
            }
            fail("unknown function " + name);
        }
        const Value& self = *fn.self;
        if (self.kind == Value::Data && self.data.is_object()) {
            const OJ& d = self.data;
            if (name == "items") {
                OJ out = OJ::array();
                for (auto it = d.begin(); it != d.end(); ++it) out.push_back(OJ::array({it.key(), it.value()}));
                return Value::of(out);
            }
            if (name == "keys" || name == "values") {
                OJ out = OJ::array();
                for (auto it = d.begin(); it != d.end(); ++it) out.push_back(name == "keys" ? OJ(it.key()) : it.value());
                return Value::of(out);
            }
            if (name == "get") {
                std::string key = strArg(0, "get");
                auto f = d.find(key);
                if (f != d.end()) return Value::of(*f);
                return args.size() > 1 ? args[1] : Value::of(nullptr);
            }
        }
        if (!self.isString()) fail("unknown method " + name);
        const std::string& s = self.str();
        if (name == "startswith" || name == "endswith") {
            std::vector<std::string> options;
            if (!args.empty() && args[0].kind == Value::Data && args[0].data.is_array()) {
                for (const auto& o : args[0].data) if (o.is_string()) options.push_back(o.get<std::string>());
            } else {
                options.push_back(strArg(0, name.c_str()));
            }
            for (const auto& o : options) {
                if (name == "startswith" ? s.compare(0, o.size(), o) == 0
                                         : (s.size() >= o.size() && s.compare(s.size() - o.size(), o.size(), o) == 0))
                    return Value::of(true);
            }
            return Value::of(false);
        }
        if (name == "strip") return Value::of(stripChars(s, optStr(0), true, true));
        if (name == "lstrip") return Value::of(stripChars(s, optStr(0), true, false));
        if (name == "rstrip") return Value::of(stripChars(s, optStr(0), false, true));
        if (name == "upper") return Value::of(caseMap(s, 0));
        if (name == "lower") return Value::of(caseMap(s, 1));
        if (name == "title") return Value::of(caseMap(s, 2));
        if (name == "capitalize") return Value::of(caseMap(s, 3));
        if (name == "split") {
            int64_t maxSplit = args.size() > 1 ? toInt(args[1], "split") : -1;
            if (const Value* m = kwarg(kwargs, "maxsplit")) maxSplit = toInt(*m, "split");
            OJ out = OJ::array();
            for (auto& p : split(s, optStr(0), maxSplit)) out.push_back(std::move(p));
            return Value::of(out);
        }
        if (name == "splitlines") {
            OJ out = OJ::array();
            size_t pos = 0;
            while (pos < s.size()) {
                size_t nl = s.find('\n', pos);
                if (nl == std::string::npos) { out.push_back(s.substr(pos)); break; }
                std::string line = s.substr(pos, nl - pos);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                out.push_back(line);
                pos = nl + 1;
            }
            return Value::of(out);
        }
        if (name == "replace") {
            std::string from = strArg(0, "replace"), to = strArg(1, "replace");
            int64_t limit = args.size() > 2 ? toInt(args[2], "replace") : -1;
            if (from.empty()) fail("replace needs a text to find");
            chargeSearch(s.size(), from.size());
            std::string out;
            size_t pos = 0;
            int64_t done = 0;
            for (size_t hit; (limit < 0 || done < limit) && (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size(), ++done) {
                out += s.substr(pos, hit - pos) + to;
                if (out.size() > lim_.maxOutputBytes) fail("string too large");
            }
            return Value::of(out + s.substr(pos));
        }
        if (name == "find") {
            chargeSearch(s.size(), strArg(0, "find").size());
            size_t hit = s.find(strArg(0, "find"));
            return Value::of(hit == std::string::npos ? int64_t(-1) : static_cast<int64_t>(hit));
        }
        if (name == "count") {
            std::string what = strArg(0, "count");
            if (what.empty()) return Value::of(static_cast<int64_t>(decodeUtf8(s).size() + 1));
            chargeSearch(s.size(), what.size());
            int64_t n = 0;
            for (size_t pos = 0, hit; (hit = s.find(what, pos)) != std::string::npos; pos = hit + what.size()) ++n;
            return Value::of(n);
        }
        if (name == "join") {
            if (args.empty() || args[0].kind != Value::Data || !args[0].data.is_array()) fail("join needs a list");
            std::string out;
            bool first = true;
            for (const auto& e : args[0].data) {
                if (!first) out += s;
                first = false;
                pyStr(e, out);
                if (out.size() > lim_.maxOutputBytes) fail("string too large");
            }
            return Value::of(out);
        }
        fail("unsupported method " + name);
    }

    Value filter(const std::string& name, std::vector<Value>& args, const std::vector<std::pair<std::string, Value>>& kwargs) {
        Value& v = args[0];
        auto listOf = [&](const Value& x) -> OJ {
            if (x.kind == Value::Data && x.data.is_array()) return x.data;
            if (x.kind == Value::Data && x.data.is_object()) {
                OJ out = OJ::array();
                for (auto it = x.data.begin(); it != x.data.end(); ++it) out.push_back(it.key());
                return out;
            }
            if (x.isString()) {
                OJ out = OJ::array();
                for (char32_t cp : decodeUtf8(x.str())) { std::string c; appendUtf8(c, cp); out.push_back(c); }
                return out;
            }
            if (x.kind == Value::Undefined) return OJ::array();
            fail("filter " + name + " needs a sequence");
        };
        if (name == "length" || name == "count") {
            if (v.isString()) return Value::of(static_cast<int64_t>(decodeUtf8(v.str()).size()));
            if (v.kind == Value::Namespace) return Value::of(static_cast<int64_t>(v.ns->size()));
            return Value::of(static_cast<int64_t>(listOf(v).size()));
        }
        if (name == "tojson") {
            int indent = -1;
            if (args.size() > 1 && isIntLike(args[1])) indent = static_cast<int>(std::clamp<int64_t>(toInt(args[1], "tojson"), 0, 16));
            if (const Value* i = kwarg(kwargs, "indent"); i && isIntLike(*i)) indent = static_cast<int>(std::clamp<int64_t>(toInt(*i, "tojson"), 0, 16));
            std::string out;
            dumpJson(need(v, "tojson"), out, indent, 0, lim_.maxOutputBytes);
            if (out.size() > lim_.maxOutputBytes) fail("string too large");
            return Value::of(out);
        }
        if (name == "string") return Value::of(toStr(v));
        if (name == "trim") return Value::of(stripChars(toStr(v), std::nullopt, true, true));
        if (name == "upper") return Value::of(caseMap(toStr(v), 0));
        if (name == "lower") return Value::of(caseMap(toStr(v), 1));
        if (name == "title") return Value::of(caseMap(toStr(v), 2));
        if (name == "capitalize") return Value::of(caseMap(toStr(v), 3));
        if (name == "safe") return v;
        if (name == "e" || name == "escape") {
            std::string out;
            for (char c : toStr(v)) {
                switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&#34;"; break;
                case '\'': out += "&#39;"; break;
                default: out += c;
                }
            }
            return Value::of(out);
        }
        if (name == "default" || name == "d") {
            bool boolean = args.size() > 2 && truthy(args[2]);
            if (const Value* b = kwarg(kwargs, "boolean")) boolean = truthy(*b);
            bool useDefault = v.kind == Value::Undefined || (boolean && !truthy(v));
            if (!useDefault) return v;
            return args.size() > 1 ? args[1] : Value::of("");
        }
        if (name == "first" || name == "last") {
            OJ l = listOf(v);
            if (l.empty()) return Value{};
            return Value::of(name == "first" ? l.front() : l.back());
        }
        if (name == "list") return Value::of(listOf(v));
        if (name == "reverse") {
            if (v.isString()) {
                std::vector<char32_t> cps = decodeUtf8(v.str());
                std::reverse(cps.begin(), cps.end());
                return Value::of(encodeUtf8(cps));
            }
            OJ l = listOf(v);
            OJ out = OJ::array();
            for (auto it = l.rbegin(); it != l.rend(); ++it) out.push_back(*it);
            return Value::of(out);
        }
        if (name == "join") {
            std::string sep = args.size() > 1 ? toStr(args[1]) : "";
            const Value* attr = kwarg(kwargs, "attribute");
            std::string out;
            bool first = true;
            for (const auto& e : listOf(v)) {
                if (!first) out += sep;
                first = false;
                if (attr && attr->isString() && e.is_object()) {
                    auto f = e.find(attr->str());
                    if (f != e.end()) pyStr(*f, out);
                } else {
                    pyStr(e, out);
                }
                if (out.size() > lim_.maxOutputBytes) fail("string too large");
            }
            return Value::of(out);
        }
        if (name == "int") {
            if (isIntLike(v)) return Value::of(toInt(v, "int"));
            if (isNumber(v)) return Value::of(static_cast<int64_t>(toFloat(v)));
            if (v.isString()) {
                int64_t x = 0;
                auto r = std::from_chars(v.str().data(), v.str().data() + v.str().size(), x);
                return Value::of(r.ec == std::errc() ? x : 0);
            }
            return Value::of(0);
        }
        if (name == "float") {
            if (isNumber(v)) return Value::of(toFloat(v));
            if (v.isString()) return Value::of(std::strtod(v.str().c_str(), nullptr));
            return Value::of(0.0);
        }
        if (name == "abs") {
            if (isIntLike(v)) { int64_t x = toInt(v, "abs"); if (x == INT64_MIN) fail("integer overflow"); return Value::of(x < 0 ? -x : x); }
            if (isNumber(v)) return Value::of(std::fabs(toFloat(v)));
            fail("abs needs a number");
        }
        if (name == "replace") {
            std::vector<Value> margs(args.begin() + 1, args.end());
            return call(Value::fn("replace", std::make_shared<Value>(Value::of(toStr(v)))), margs, {});
        }
        if (name == "items") {
            if (v.kind != Value::Data || !v.data.is_object()) fail("items needs a mapping");
            return call(Value::fn("items", std::make_shared<Value>(v)), {}, {});
        }
        if (name == "indent") {
            int64_t width = args.size() > 1 ? toInt(args[1], "indent") : 4;
            bool first = args.size() > 2 && truthy(args[2]);
            if (const Value* f = kwarg(kwargs, "first")) first = truthy(*f);
            if (const Value* w = kwarg(kwargs, "width")) width = toInt(*w, "indent");
            width = std::clamp<int64_t>(width, 0, 64);
            std::string pad(static_cast<size_t>(width), ' ');
            std::string s = toStr(v), out;
            if (first && !s.empty()) out += pad;
            for (size_t i = 0; i < s.size(); ++i) {
                out += s[i];
                if (s[i] == '\n' && i + 1 < s.size() && s[i + 1] != '\n') out += pad;
                if (out.size() > lim_.maxOutputBytes) fail("string too large");
            }
            return Value::of(out);
        }
        if (name == "selectattr" || name == "rejectattr" || name == "select" || name == "reject") {
            bool byAttr = name == "selectattr" || name == "rejectattr";
            bool keep = name == "selectattr" || name == "select";
            size_t a = 1;
            std::string attr;
            if (byAttr) {
                if (args.size() < 2 || !args[1].isString()) fail(name + " needs an attribute name");
                attr = args[1].str();
                a = 2;
            }
            std::string testName = args.size() > a && args[a].isString() ? args[a].str() : "";
            std::vector<Value> testArgs(args.begin() + std::min(args.size(), a + 1), args.end());
            OJ out = OJ::array();
            for (const auto& e : listOf(v)) {
                count();
                Value subject = Value::of(e);
                if (byAttr) subject = attribute(subject, attr);
                bool r = testName.empty() ? truthy(subject) : test(testName, subject, testArgs);
                if (r == keep) out.push_back(e);
            }
            return Value::of(out);
        }
        if (name == "map") {
            const Value* attr = kwarg(kwargs, "attribute");
            OJ out = OJ::array();
            for (const auto& e : listOf(v)) {
                count();
                if (attr && attr->isString()) {
                    Value x = attribute(Value::of(e), attr->str());
                    if (x.kind == Value::Undefined) {
                        if (const Value* d = kwarg(kwargs, "default")) x = *d;
                        else x = Value::of(nullptr);
                    }
                    out.push_back(need(x, "map"));
                } else if (args.size() > 1 && args[1].isString()) {
                    std::vector<Value> fargs{Value::of(e)};
                    fargs.insert(fargs.end(), args.begin() + 2, args.end());
                    out.push_back(need(filter(args[1].str(), fargs, {}), "map"));
                } else {
                    fail("map needs an attribute or a filter");
                }
            }
            return Value::of(out);
        }
        if (name == "unique") {
            OJ out = OJ::array();
            for (const auto& e : listOf(v)) {
                charge(times(out.size(), e.is_string() ? e.get_ref<const std::string&>().size() + 1 : 32));
                bool seen = false;
                for (const auto& o : out) if (o == e) { seen = true; break; }
                if (!seen) out.push_back(e);
            }
            return Value::of(out);
        }
        if (name == "sort") {
            OJ l = listOf(v);
            std::vector<OJ> items(l.begin(), l.end());
            const Value* attr = kwarg(kwargs, "attribute");
            bool reverse = false;
            if (const Value* r = kwarg(kwargs, "reverse")) reverse = truthy(*r);
            auto key = [&](const OJ& e) { return attr && attr->isString() ? attribute(Value::of(e), attr->str()) : Value::of(e); };
            std::stable_sort(items.begin(), items.end(), [&](const OJ& a, const OJ& b) {
                Value ka = key(a), kb = key(b);
                admit(ka);
                admit(kb);
                int c = compareValues(ka, kb);
                return reverse ? c > 0 : c < 0;
            });
            OJ out = OJ::array();
            for (auto& e : items) out.push_back(std::move(e));
            return Value::of(out);
        }
        if (name == "wordcount") return Value::of(static_cast<int64_t>(split(toStr(v), std::nullopt, -1).size()));
        if (name == "min" || name == "max" || name == "sum") {
            OJ l = listOf(v);
            if (name == "sum") {
                Value total = Value::of(int64_t(0));
                for (const auto& e : l) {
                    total = arith("+", total, Value::of(e));
                    admit(total);
                }
                return total;
            }
            if (l.empty()) return Value{};
            Value best = Value::of(l[0]);
            for (const auto& e : l) {
                int c = compareValues(Value::of(e), best);
                if (name == "min" ? c < 0 : c > 0) best = Value::of(e);
            }
            return best;
        }
        fail("filter '" + name + "' is not supported");
    }

    const TemplateLimits& lim_;
    OJ globals_;
    std::vector<std::unordered_map<std::string, Value>> scopes_;
    size_t steps_ = 0, iterations_ = 0, work_ = 0, depth_ = 0;
};

} // namespace

ChatTemplate::~ChatTemplate() = default;

std::shared_ptr<const ChatTemplate> ChatTemplate::parse(const std::string& source, TemplateLimits limits) {
    if (source.size() > limits.maxSourceBytes) throw TemplateError("template too large");
    std::shared_ptr<ChatTemplate> t(new ChatTemplate());
    t->limits_ = limits;
    TemplateParser parser(splitSource(source), limits.maxDepth);
    t->root_ = parser.parseAll();
    return t;
}

std::string ChatTemplate::render(const nlohmann::json& variables) const {
    OJ vars = OJ::parse(variables.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    Renderer r(limits_, std::move(vars));
    r.run(*root_);
    return std::move(r.out);
}

} // namespace lumra::shape
