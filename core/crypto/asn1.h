// ASN.1 reader (DER, with the BER indefinite-length form accepted so that
// streamed signatures can be read) and two small writers.
//
// The reader turns a byte buffer into a tree of nodes that point into the
// buffer: nothing is copied, so the caller keeps the buffer alive and
// unchanged while the tree is used. A child is addressed by its place in its
// parent; its address stays valid until the parent's child list changes
// (ASN1_Reset, another ASN1_Decode into the same root) or the tree is
// deleted. Primitive BIT STRING and OCTET STRING values are also read as DER
// where they can be: the elements that decode become the string's children.
//
// Malformed input never stops the process: decoding answers false (the root
// may then hold the elements decoded before the failure, callers discard the
// tree), accessors answer 0, null or empty values. Constructed elements
// nested deeper than 64 levels fail the decode; string contents are not
// read below that depth. Programming errors stop the process: wrong class
// tags, a null node where noted, null out pointers.
//
// A tree is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

struct ASN1;
struct BigInt;

// Maximum nesting of constructed elements and string contents.
constexpr int kASN1MaxDepth = 64;

// A new empty root (no element of its own).
ASN1* ASN1_Create();
// Frees the root and every node below it; fatal for null.
void ASN1_Delete(ASN1* node);
// Decodes the buffer and appends its top-level elements to the node's
// children. False for a null node or bytes, or a malformed buffer.
bool ASN1_Decode(ASN1* node, const uint8_t* bytes, int32_t length);
// Destroys the node's children; false only for a null node.
bool ASN1_Reset(ASN1* node);
// The index-th child, or null (null node, index out of range).
ASN1* ASN1_GetElement(ASN1* node, int32_t index);
// *count = number of children; false (count 0) for a null node.
bool ASN1_GetElementCount(ASN1* node, int32_t* count);

// The identifier octet (the low eight bits of the tag number for the
// high-tag-number form); fatal for null.
uint8_t ASN1_GetTag(ASN1* node);
// The tag's low five bits.
uint8_t ASN1_GetType(ASN1* node);
const uint8_t* ASN1_GetNodePtr(ASN1* node);
// Header plus value length.
int32_t ASN1_GetNodeSize(ASN1* node);
const uint8_t* ASN1_GetValuePtr(ASN1* node);
// For constructed elements: the bytes their content decode consumed (an
// indefinite one's end-of-contents octets included).
int32_t ASN1_GetValueSize(ASN1* node);

// An INTEGER's value bytes as an unsigned magnitude (a negative INTEGER
// reads as its unsigned bytes); false for other types.
bool ASN1_ParseBigInt(ASN1* node, BigInt* x);
// An INTEGER of 0 to 4 value bytes, big-endian without sign extension (an
// empty value gives 0); false (out 0) otherwise.
bool ASN1_ParseInt32(ASN1* node, int32_t* value);
// An OBJECT IDENTIFIER as dotted decimal (X.690 arcs, 64-bit unsigned);
// empty text for other types, an empty or truncated value, or a
// sub-identifier that is not minimally encoded or wider than 64 bits.
std::string ASN1_ParseOid(ASN1* node);
// UTF8String, PrintableString, T61String and IA5String as their bytes;
// BMPString converted to UTF-8; empty text for other types.
std::string ASN1_ParseString(ASN1* node);
// A UTCTime of at least 6 characters as seconds since 1970, fields taken as
// UTC (YY below 50 is 20YY, else 19YY; missing hour, minute or seconds are
// 0; a zone suffix is ignored). False (out 0) otherwise.
bool ASN1_ParseUTCTime(ASN1* node, double* seconds);
// A certificate time as seconds since 1970 (RFC 5280 4.1.2.5): UTCTime
// "YYMMDDHHMMSSZ" (YY below 50 is 20YY) or GeneralizedTime
// "YYYYMMDDHHMMSSZ", exactly so: digits in range, seconds present, the zone
// "Z". False (out 0) for other types or forms.
bool ASN1_ParseTime(ASN1* node, double* seconds);
// Searches the subtree depth first (depth -1: unlimited) for the OBJECT
// IDENTIFIER with the dotted text and answers the element that follows it
// in the same constructed element (an AlgorithmIdentifier's parameters, an
// extension's value). An identifier that is the last of its parent lets the
// search go on. *found is null when nothing was found.
bool ASN1_Find(ASN1* node, const char* oid, int depth, ASN1** found);

// Writes x as a canonical DER INTEGER at the start of the buffer (02 01 00
// for zero; a 00 octet before a magnitude whose top bit is set). False when
// it does not fit. With a node, its children are destroyed and the encoding
// is decoded into it (the answer is the decode's).
bool ASN1_EncodeBigInt(ASN1* node, const BigInt* x, uint8_t* buffer, int32_t capacity);
// Appends one complete element to the SEQUENCE being built in the buffer,
// which starts zeroed; *written = the length of the whole SEQUENCE. False
// when the element is malformed or longer than element_length, the buffer
// holds something other than a SEQUENCE, or the result does not fit (the
// buffer then still holds the previous SEQUENCE). With a node, its children
// are destroyed and the finished SEQUENCE is decoded into it. A capacity
// below 2 is fatal.
bool ASN1_EncodeSequenceAddNode(ASN1* node, uint8_t* buffer, int32_t capacity, const uint8_t* element,
                                int32_t element_length, int32_t* written);
