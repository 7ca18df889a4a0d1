// Persistence streams: the pointer form with self- and back-references (also to an object whose
// reading is still in progress; a non-owning field takes nothing else), and a reader that turns
// every truncation, damaged byte and hostile length into a QvsError instead of a crash, a hang or
// an unbounded allocation.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "hostapi/Persistent.h"
#include "hostapi/QvsError.h"

namespace {

// A tree node that owns its children and points, without owning, at any node of the tree.
class Node : public Persistent {
 public:
  std::string label;
  std::uint16_t weight = 0;
  Node* peer = nullptr;
  std::vector<Node*> children;

  ~Node() override {
    for (Node* child : children) delete child;
  }

  void ReadAndWrite(ptstream& stream, direction dir, unsigned int) override {
    if (dir == reading) {
      auto& in = static_cast<iptstream&>(stream);
      in.ReadString(label);
      in.ReadRaw(&weight, sizeof weight);
      Persistent* read = nullptr;
      in.ReadReference(read);
      peer = dynamic_cast<Node*>(read);
      std::uint32_t count = 0;
      in.ReadRaw(&count, sizeof count);
      for (; count > 0; --count) {
        in.ReadOwned(read);
        children.push_back(dynamic_cast<Node*>(read));
      }
      return;
    }
    auto& out = static_cast<optstream&>(stream);
    out.WriteString(label);
    out.WriteRaw(&weight, sizeof weight);
    out << static_cast<const Persistent*>(peer);
    const auto count = static_cast<std::uint32_t>(children.size());
    out.WriteRaw(&count, sizeof count);
    for (const Node* child : children) out << static_cast<const Persistent*>(child);
  }
  void CopyFromPointer(Persistent const*) override {}
  std::string GetRealClassName() const override { return "Node"; }
  Persistent* CreateCopy() const override { return nullptr; }
};

Persistent* CreateNode() { return new Node; }
const bool nodeRegistered =
    (PersistentClassRegistry::RegisterPersistentClass({"Node", &CreateNode, 0}), true);

Node* AddChild(Node& parent, const std::string& label) {
  parent.children.push_back(new Node);
  parent.children.back()->label = label;
  return parent.children.back();
}

// root (peer: itself) with children a (peer: root, whose writing is in progress) and b (peer: a,
// written before it: a back-reference).
std::unique_ptr<Node> SampleTree() {
  auto root = std::make_unique<Node>();
  root->label = "root";
  root->weight = 0xBEEF;
  root->peer = root.get();
  Node* a = AddChild(*root, "a");
  a->peer = root.get();
  Node* b = AddChild(*root, "b");
  b->peer = a;
  AddChild(*b, "grandchild");
  return root;
}

std::string Written(const Node& root) {
  std::ostringstream bytes;
  optstream out(bytes);
  out << static_cast<const Persistent*>(&root);
  return bytes.str();
}

std::unique_ptr<Node> ReadBack(const std::string& bytes) {
  std::istringstream in(bytes);
  iptstream reader(in);
  Persistent* read = nullptr;
  reader >> read;
  return std::unique_ptr<Node>(dynamic_cast<Node*>(read));
}

std::string ReadError(const std::string& bytes) {
  try {
    ReadBack(bytes);
  } catch (const QvsError& error) {
    EXPECT_EQ(error.GetText(), "Damaged persistent data");
    return error.GetDetail();
  }
  return "";
}

TEST(Persistence, SelfAndBackReferencesReadBackAsTheSameObjects) {
  const std::unique_ptr<Node> root = ReadBack(Written(*SampleTree()));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->label, "root");
  EXPECT_EQ(root->weight, 0xBEEF);
  EXPECT_EQ(root->peer, root.get());
  ASSERT_EQ(root->children.size(), 2u);
  EXPECT_EQ(root->children[0]->peer, root.get());
  EXPECT_EQ(root->children[1]->peer, root->children[0]);
  ASSERT_EQ(root->children[1]->children.size(), 1u);
  EXPECT_EQ(root->children[1]->children[0]->label, "grandchild");
  EXPECT_EQ(root->children[1]->children[0]->peer, nullptr);
}

TEST(Persistence, EveryTruncationIsReportedAsDamage) {
  const std::string bytes = Written(*SampleTree());
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_NE(ReadError(bytes.substr(0, size)), "") << "truncated to " << size;
  }
}

TEST(Persistence, EveryDamagedByteIsReadOrReportedNeverACrash) {
  const std::string bytes = Written(*SampleTree());
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (unsigned char value : {0x00, 0x01, 0x02, 0x7F, 0xFF}) {
      std::string damaged = bytes;
      damaged[at] = static_cast<char>(value);
      try {
        ReadBack(damaged);
      } catch (const QvsError&) {
      }
    }
  }
}

TEST(Persistence, HostileStreamsNameTheirDamage) {
  const auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); };
  const std::string nodeHeader = std::string("\x01", 1) + u32(4) + "Node" + u32(0);
  struct Case {
    std::string bytes;
    const char* damage;
  };
  const Case cases[] = {
      {std::string("\x01", 1) + u32(7) + "Unknown" + u32(0), "unknown class 'Unknown'"},
      {std::string("\x07", 1), "unknown object tag 7"},
      {std::string("\x02", 1) + u32(0), "reference to object 0, which was never read"},
      {std::string("\x01", 1) + u32(0xFFFFFFF0u), "class name of implausible length"},
      // A text that claims almost 4 GiB but holds 3 bytes is cut short, not allocated.
      {nodeHeader + u32(0xFFFFFFF0u) + "abc", "text of 4294967280 bytes cut short after 3"},
      // A child list naming the root again would give the root two owners.
      {nodeHeader + u32(0) + std::string(2, '\0') + std::string(1, '\0') + u32(1) +
           std::string("\x02", 1) + u32(0),
       "second owner of an object"},
      // A new node where only a reference belongs would have no owner and leak.
      {nodeHeader + u32(0) + std::string(2, '\0') + nodeHeader, "only a reference belongs"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(ReadError(c.bytes).find(c.damage), std::string::npos) << ReadError(c.bytes);
  }
}

TEST(Persistence, DeepNestingIsDamageNotAStackOverflow) {
  auto root = std::make_unique<Node>();
  Node* deepest = root.get();
  for (int depth = 0; depth < 5000; ++depth) deepest = AddChild(*deepest, "n");
  const std::string bytes = Written(*root);
  EXPECT_NE(ReadError(bytes).find("nested too deeply"), std::string::npos);
}

}  // namespace
