// A plain description of one SR content item and its subtree, turned into a
// DICOM SR document by writeDoseSr(). Tests build or tweak these freely.
#pragma once

#include <string>
#include <vector>

enum class SrValueType { Container, Text, Code, Num, UidRef, DateTime, Date, Time, PName };

enum class SrRelation { Contains, HasObsContext, HasConceptMod, HasProperties, InferredFrom };

// A coded entry. Any part may be empty: the writer then leaves that attribute
// out of the file (an item matched by its meaning only has no code value).
struct SrCode {
    std::string value;
    std::string scheme;
    std::string meaning;

    bool operator==(const SrCode&) const = default;
};

struct SrNode {
    SrValueType type = SrValueType::Container;
    SrRelation relation = SrRelation::Contains;
    SrCode conceptName;
    std::string text; // Text, UidRef, DateTime, Date, Time, PName
    SrCode code;      // Code
    std::string number;
    SrCode unit; // Num
    std::vector<SrNode> children;

    bool operator==(const SrNode&) const = default;

    static SrNode container(SrCode conceptName, std::vector<SrNode> children = {},
                            SrRelation relation = SrRelation::Contains);
    static SrNode textItem(SrCode conceptName, std::string value, SrRelation relation = SrRelation::Contains);
    static SrNode codeItem(SrCode conceptName, SrCode value, SrRelation relation = SrRelation::Contains);
    static SrNode num(SrCode conceptName, std::string number, SrCode unit,
                      SrRelation relation = SrRelation::Contains);
    static SrNode uid(SrCode conceptName, std::string value, SrRelation relation = SrRelation::Contains);
    static SrNode dateTime(SrCode conceptName, std::string value, SrRelation relation = SrRelation::Contains);
    static SrNode date(SrCode conceptName, std::string value, SrRelation relation = SrRelation::Contains);
    static SrNode time(SrCode conceptName, std::string value, SrRelation relation = SrRelation::Contains);
    static SrNode pname(SrCode conceptName, std::string value, SrRelation relation = SrRelation::Contains);

    // Appends a child; returns *this so items can be chained in one expression.
    SrNode& add(SrNode child);
    // Every item below (and including) this one whose conceptName meaning is `meaning`,
    // depth first in document order. The pointers die with the next change of the tree.
    std::vector<SrNode*> findAll(const std::string& meaning);
};
