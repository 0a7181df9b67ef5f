#include "upload/upload_picture.h"

#include "records/local_record_file.h"
#include "records/mysql_record_store.h"
#include "runtime/codepage.h"
#include "runtime/datetime.h"
#include "runtime/files.h"
#include "runtime/ini_file.h"
#include "runtime/md5.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"
#include "support/test_service.h"
#include "upload/clipboard_picture.h"
#include "upload/upload_item.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace velpic {
namespace {

using test::TestService;

// Records every report, in order, as "kind:text" (texts converted to UTF-8 for readable failures).
class RecordingReporter : public UploadReporter {
public:
    void show_status(const std::string& text) override { add("status:" + to_utf8(text)); }
    void show_address(const std::string& address) override { add("address:" + address); }
    void copy_address(const std::string& address) override { add("clipboard:" + address); }
    void show_message(const std::string& text) override { add("message:" + to_utf8(text)); }
    void show_picture(const std::string& bytes) override { add("picture:" + std::to_string(bytes.size())); }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

const std::string kStatus = "status:正在上传，请稍候...";
const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);
const std::string kPicture = kPngSignature + "picture bytes";

// Bytes that pass for a picture, told apart by text.
std::string picture(const std::string& text) {
    return kPngSignature + text;
}

class UploadPictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.running());
        setenv("VELPIC_SERVICE_BASE", service.base().c_str(), 1);
        set_local_clock([] { return DateTimeFields{2021, 11, 27, 9, 5, 30, 45}; });
        context.owner = "alice";
        context.repo = "pics";
        context.access_token = "tok";
        context.record_mode = "local";
        context.machine_code = "1234567890";
        context.program_dir = dir.path();
    }
    void TearDown() override {
        set_local_clock({});
        unsetenv("VELPIC_SERVICE_BASE");
    }

    std::filesystem::path record_file() const { return dir.path() / "本地记录.ini"; }
    std::string address_of(const std::string& data, const std::string& extension = ".png") {
        return service.base() + "alice/pics/raw/master/" + md5_hex(data) + extension;
    }
    std::size_t commits() const { return service.count_requests("POST", "/api/v5/repos/"); }

    TestService service;
    test::TempDir dir;
    UploadContext context;
};

TEST(PictureExtension, TakesWhatFollowsTheLastDotWithItsCase) {
    EXPECT_EQ(picture_extension("C:\\pics\\cat.PNG"), ".PNG");
    EXPECT_EQ(picture_extension("/home/u/my pics/cat.jpeg"), ".jpeg");
    EXPECT_EQ(picture_extension("/home/u/年.v2/猫.gif"), ".gif");
    EXPECT_EQ(picture_extension("noext"), ".noext");
    EXPECT_EQ(picture_extension("/a.png\r\n/b.png\r\n"), ".png\r\n");
    EXPECT_EQ(picture_extension("/dir.d/file"), ".d/file");

    // The five picture extensions pass in any letter case, as cameras write them; anything else fails.
    for (const char* accepted : {".png", ".jpeg", ".jpg", ".gif", ".webp", ".PNG", ".Jpg", ".JPEG", ".WebP"})
        EXPECT_TRUE(is_picture_extension(accepted)) << accepted;
    for (const char* refused : {".bmp", ".png\r\n", ".", "", ".pngx", ".web", "png", ".ＰＮＧ"})
        EXPECT_FALSE(is_picture_extension(refused)) << refused;
}

TEST(CommitMessage, LeavesOutZeroSecondsThenMinutesThenTheTime) {
    EXPECT_EQ(to_utf8(commit_message(2021, 11, 27, 9, 5, 30)), "2021年11月27日9时5分30秒 upload");
    EXPECT_EQ(to_utf8(commit_message(2021, 11, 27, 9, 5, 0)), "2021年11月27日9时5分 upload");
    EXPECT_EQ(to_utf8(commit_message(2021, 11, 27, 9, 0, 0)), "2021年11月27日9时 upload");
    EXPECT_EQ(to_utf8(commit_message(2021, 1, 2, 0, 0, 0)), "2021年1月2日 upload");
    EXPECT_EQ(to_utf8(commit_message(2021, 1, 2, 0, 0, 7)), "2021年1月2日0时0分7秒 upload");
}

TEST_F(UploadPictureTest, LocalModeCommitsOnceRecordsAndCopiesTheAddress) {
    const std::string address = address_of(kPicture);
    UploadResult first;
    {
        RecordingReporter reporter;
        first = upload_picture(context, ".png", kPicture, reporter);
        EXPECT_EQ(reporter.calls(), (std::vector<std::string>{kStatus, "address:" + address, "clipboard:" + address}));
    }
    EXPECT_TRUE(first.ok && first.committed && first.recorded);
    EXPECT_EQ(first.address, address);
    EXPECT_EQ(first.digest, md5_hex(kPicture));
    auto stored = service.file("alice", "pics", md5_hex(kPicture) + ".png");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->bytes, kPicture);
    EXPECT_EQ(stored->commit_message, "2021年11月27日9时5分30秒 upload");

    // The record holds the four keys in their order; 09:05:30.045 counts from the fixed 08:00 base.
    const std::string digest = md5_hex(kPicture);
    IniDocument ini = IniDocument::load(record_file());
    EXPECT_EQ(ini.section_names(), std::vector<std::string>{digest});
    EXPECT_EQ(ini.value(digest, "ImgMd5"), digest);
    EXPECT_EQ(ini.value(digest, "ImgType"), ".png");
    EXPECT_EQ(ini.value(digest, "ImgUploadTime"), "1637975130045");
    EXPECT_EQ(ini.value(digest, "ImgUrl"), address);
    const std::string text = ini.bytes();
    EXPECT_LT(text.find("ImgMd5="), text.find("ImgType="));
    EXPECT_LT(text.find("ImgType="), text.find("ImgUploadTime="));
    EXPECT_LT(text.find("ImgUploadTime="), text.find("ImgUrl="));

    // The same picture again: nothing is sent, the recorded address is shown and copied.
    RecordingReporter reporter;
    UploadResult second = upload_picture(context, ".png", kPicture, reporter);
    EXPECT_TRUE(second.ok);
    EXPECT_FALSE(second.committed);
    EXPECT_EQ(second.digest, first.digest);
    EXPECT_EQ(commits(), 1u);
    EXPECT_EQ(reporter.calls(), (std::vector<std::string>{kStatus, "address:" + address, "clipboard:" + address}));
}

TEST_F(UploadPictureTest, FailuresShowTheReasonAndWriteNoRecord) {
    service.set_access_token("other");
    RecordingReporter refused;
    UploadResult result = upload_picture(context, ".png", kPicture, refused);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(refused.calls(),
              (std::vector<std::string>{
                  kStatus, "message:上传失败！[错误原因：访问令牌错误或已失效（HTTP 401：401 Unauthorized: "
                           "Access token does not exist）]"}));
    EXPECT_FALSE(file_exists(record_file()));

    // An address on another branch is committed but fails the prefix test; nothing is recorded, so the next
    // attempt commits again.
    service.set_access_token("");
    service.set_download_branch("main");
    RecordingReporter other_branch;
    const std::string branch_address = service.download_url("alice", "pics", md5_hex(kPicture) + ".png");
    EXPECT_FALSE(upload_picture(context, ".png", kPicture, other_branch).ok);
    EXPECT_EQ(other_branch.calls(),
              (std::vector<std::string>{kStatus, "message:上传失败！[错误原因：" + branch_address + "]"}));
    EXPECT_FALSE(file_exists(record_file()));
    RecordingReporter again;
    upload_picture(context, ".png", kPicture, again);
    EXPECT_EQ(commits(), 3u);
    // Refused as taken; the file found under the name is this picture, but its address names the other branch.
    EXPECT_EQ(again.calls().back(), "message:上传失败！[错误原因：" + branch_address + "]");

    // The prefix test is case-sensitive: the service spells the owner as the settings do not.
    service.set_download_branch("master");
    context.owner = "Alice";
    const std::string other = picture("not the same bytes");
    RecordingReporter case_differs;
    test::ServiceAnswer answer;
    answer.status = 201;
    answer.body = R"({"content":{"download_url":")" + address_of(other) + R"("}})";
    service.preset_answer("POST", "/api/v5/repos/Alice/pics/contents/" + md5_hex(other) + ".png", answer);
    EXPECT_FALSE(upload_picture(context, ".png", other, case_differs).ok);
    EXPECT_EQ(case_differs.calls().back(), "message:上传失败！[错误原因：" + address_of(other) + "]");
    EXPECT_FALSE(file_exists(record_file()));

    // Without any answer the reason says why.
    context.owner = "alice";
    service.stop();
    RecordingReporter unreachable;
    EXPECT_FALSE(upload_picture(context, ".png", picture("yet another picture"), unreachable).ok);
    EXPECT_TRUE(unreachable.calls().back().starts_with("message:上传失败！[错误原因：无法连接到服务器（Failed to connect"))
        << unreachable.calls().back();
}

TEST_F(UploadPictureTest, OnlyTheServicesRealAddressIsShownOrRecorded) {
    const std::string path = "/api/v5/repos/alice/pics/contents/" + md5_hex(kPicture) + ".png";
    const std::string good = address_of(kPicture);
    auto with_address = [](const std::string& address) {
        return R"({"content":{"download_url":")" + address + R"("}})";
    };
    auto refused = [&](const std::string& body, test::Delivery delivery = {}) {
        test::ServiceAnswer answer;
        answer.status = 201;
        answer.body = body;
        answer.delivery = delivery;
        service.preset_answer("POST", path, answer);
        RecordingReporter reporter;
        UploadResult result = upload_picture(context, ".png", kPicture, reporter);
        EXPECT_FALSE(result.ok) << body;
        auto calls = reporter.calls();
        EXPECT_EQ(calls.size(), 2u) << body;
        EXPECT_TRUE(calls.back().starts_with("message:上传失败！")) << calls.back();
        EXPECT_FALSE(file_exists(record_file())) << body;
    };
    // Answers that only hold the prefix somewhere: both members, a cut answer, a refusal quoting the address.
    refused(R"({"content":{"download_url":")" + good + R"("},"message":"busy"})");
    const std::string whole = with_address(good) + " ";
    refused(whole, test::Delivery::body_cut_after(whole.size() - 3));
    refused(R"({"message":")" + good + R"("})");
    // Addresses that contain the prefix without beginning with it, or that hold a line break.
    refused(with_address("javascript:alert(1)//" + good));
    refused(with_address("http://other.example/?u=" + good));
    refused(with_address(good + R"(\r\nhttps://evil.example/x.png)"));
    // Addresses that begin with the prefix but name another file or climb into another repository.
    const std::string prefix = service.base() + "alice/pics/raw/master/";
    refused(with_address(prefix + "../../../../mallory/other/raw/master/" + md5_hex(kPicture) + ".png"));
    refused(with_address(prefix + "%2e%2e/%2e%2e/%2e%2e/%2e%2e/mallory/other/raw/master/" + md5_hex(kPicture) + ".png"));
    refused(with_address(prefix + "x.png"));
    EXPECT_EQ(commits(), 9u);

    // The service's own answer still counts.
    RecordingReporter reporter;
    EXPECT_TRUE(upload_picture(context, ".png", kPicture, reporter).recorded);
    EXPECT_EQ(IniDocument::load(record_file()).value(md5_hex(kPicture), "ImgUrl"), good);
}

TEST_F(UploadPictureTest, APictureCommittedWithoutAnAnswerIsFoundAgain) {
    const std::string name = md5_hex(kPicture) + ".png";
    // The answer is lost after the commit: the upload asks for the file and finds its own bytes.
    service.preset_delivery("POST", "/api/v5/repos/alice/pics/contents/" + name, test::Delivery::dropped());
    RecordingReporter lost;
    UploadResult result = upload_picture(context, ".png", kPicture, lost);
    EXPECT_TRUE(result.ok && result.recorded);
    EXPECT_EQ(lost.calls(), (std::vector<std::string>{kStatus, "address:" + address_of(kPicture),
                                                      "clipboard:" + address_of(kPicture)}));
    auto reads = service.requests();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].method, "GET");
    EXPECT_EQ(reads[1].target, "/api/v5/repos/alice/pics/contents/" + name + "?access_token=tok");

    // An earlier attempt committed it and lost its answer: the retry is refused as taken, then finds it.
    const std::string second = picture("committed by an earlier attempt");
    service.put_file("alice", "pics", md5_hex(second) + ".png", second);
    RecordingReporter retry;
    EXPECT_TRUE(upload_picture(context, ".png", second, retry).recorded);
    EXPECT_EQ(retry.calls().back(), "clipboard:" + address_of(second));
    EXPECT_EQ(IniDocument::load(record_file()).value(md5_hex(second), "ImgUrl"), address_of(second));

    // Other bytes under the name are a conflict; nothing is recorded.
    const std::string third = picture("a picture whose name is taken");
    service.put_file("alice", "pics", md5_hex(third) + ".png", "other bytes");
    RecordingReporter conflict;
    EXPECT_FALSE(upload_picture(context, ".png", third, conflict).ok);
    EXPECT_EQ(conflict.calls().back(),
              "message:上传失败！[错误原因：仓库中已有同名文件 " + md5_hex(third) + ".png，但内容与这张图片不同]");
    EXPECT_EQ(IniDocument::load(record_file()).value(md5_hex(third), "ImgUrl"), "");

    // Refused as taken, yet nothing is found, whichever way the service answers for a missing path.
    const std::string fourth = picture("refused, and not there");
    const std::string fourth_path = "/api/v5/repos/alice/pics/contents/" + md5_hex(fourth) + ".png";
    for (auto missing : {TestService::MissingPath::empty_array, TestService::MissingPath::not_found}) {
        service.set_missing_path_answer(missing);
        test::ServiceAnswer taken;
        taken.status = 400;
        taken.body = R"({"message":"文件名已存在"})";
        service.preset_answer("POST", fourth_path, taken);
        RecordingReporter absent;
        EXPECT_FALSE(upload_picture(context, ".png", fourth, absent).ok);
        EXPECT_EQ(absent.calls().back(), "message:上传失败！[错误原因：文件名已存在]");
    }

    // The read carries the token too: a redirect of it is not followed.
    const std::string fifth = picture("the read is redirected");
    const std::string fifth_path = "/api/v5/repos/alice/pics/contents/" + md5_hex(fifth) + ".png";
    service.put_file("alice", "pics", md5_hex(fifth) + ".png", fifth);
    service.preset_answer("GET", fifth_path, test::ServiceAnswer::redirect(302, service.base_for_host("localhost")));
    RecordingReporter redirected;
    EXPECT_FALSE(upload_picture(context, ".png", fifth, redirected).ok);
    for (const auto& request : service.requests())
        EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(service.port())) << request.target;
}

TEST_F(UploadPictureTest, OwnerAndRepositoryThatWouldChangeTheApiPathAreRefused) {
    context.owner = "alice/pics/contents/evil?";
    context.repo = "x";
    RecordingReporter reporter;
    EXPECT_FALSE(upload_picture(context, ".png", kPicture, reporter).ok);
    EXPECT_TRUE(reporter.calls().back().starts_with("message:上传失败！[错误原因：仓库所有者或仓库名无效"))
        << reporter.calls().back();
    EXPECT_TRUE(service.requests().empty());
    EXPECT_FALSE(service.file("alice", "pics", "evil"));
}

TEST_F(UploadPictureTest, OnlyRegularFilesWithinTheSizeLimitAreUploaded) {
    // A FIFO named like a picture would block the upload until something writes to it.
    const std::filesystem::path fifo = dir.file("x.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto from_fifo = std::async(std::launch::async, [&] { return upload_file_item(context, fifo); });
    if (from_fifo.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)); // lets the blocked reader go
        from_fifo.wait();
        FAIL() << "uploading a FIFO blocked";
    }
    EXPECT_EQ(to_utf8(from_fifo.get().reason), "上传失败！[错误原因：不是普通文件（如管道或设备），没有上传]");

    // Bytes past the limit are not sent, however they were come by.
    context.max_picture_bytes = kPicture.size() - 1;
    RecordingReporter direct;
    EXPECT_FALSE(upload_picture(context, ".png", kPicture, direct).ok);
    EXPECT_EQ(direct.calls(),
              (std::vector<std::string>{kStatus, "message:上传失败！[错误原因：图片大于 " +
                                                     std::to_string(kPicture.size() - 1) + " 字节的上限，没有上传]"}));
    EXPECT_EQ(direct.calls().back(), "message:" + to_utf8(too_large_reason(context.max_picture_bytes)));

    // Files of the command line and of the clipboard past the limit are not even read. Sparse: only the size is
    // there; read, it would reach the preparation below.
    context.max_picture_bytes = 4096;
    const std::filesystem::path large = dir.file("large.png");
    std::ofstream(large, std::ios::binary) << kPngSignature;
    std::filesystem::resize_file(large, context.max_picture_bytes + 1);
    int prepared = 0;
    context.prepare_picture = [&](const std::string& bytes) {
        ++prepared;
        return bytes;
    };
    const ItemOutcome file = upload_file_item(context, large);
    EXPECT_FALSE(file.ok);
    EXPECT_EQ(file.reason, too_large_reason(context.max_picture_bytes));
    ClipboardPicture copied;
    copied.files = {large};
    const std::vector<ItemOutcome> pasted = upload_clipboard_picture(context, copied);
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(pasted[0].reason, file.reason);
    ClipboardPicture bitmap;
    bitmap.png = kPicture + std::string(context.max_picture_bytes, 'x');
    EXPECT_EQ(upload_clipboard_picture(context, bitmap)[0].reason, file.reason);
    EXPECT_EQ(prepared, 0);
    EXPECT_EQ(commits(), 0u);

    // Within the limit the same file goes up.
    std::filesystem::resize_file(large, context.max_picture_bytes);
    EXPECT_TRUE(upload_file_item(context, large).ok);
    EXPECT_EQ(prepared, 1);
    EXPECT_EQ(commits(), 1u);
}

TEST_F(UploadPictureTest, AFifoInPlaceOfTheRecordFileFailsTheUploadAtOnce) {
    ASSERT_EQ(::mkfifo(record_file().c_str(), 0600), 0);
    auto uploading = std::async(std::launch::async, [&] {
        RecordingReporter reporter;
        upload_picture(context, ".png", kPicture, reporter);
        return reporter.calls();
    });
    if (uploading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ::close(::open(record_file().c_str(), O_WRONLY | O_NONBLOCK)); // lets the blocked reader go
        uploading.wait();
        FAIL() << "the upload blocked on a FIFO record file";
    }
    const std::vector<std::string> calls = uploading.get();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], "message:上传失败！[错误原因：记录文件不是普通文件（如管道或设备），无法读写：" +
                            record_file().string() + "]");
    EXPECT_EQ(commits(), 0u);
    EXPECT_EQ(find_local_record(record_file(), md5_hex(kPicture)), std::nullopt);
    EXPECT_TRUE(read_all_local_records(record_file()).empty());
}

TEST_F(UploadPictureTest, OnlyBytesWithAPictureSignatureAreUploaded) {
    const std::string webp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + "webp body";
    const std::string jpeg = "\xFF\xD8\xFF\xE0 jpeg body";
    std::ofstream(dir.file("id_ed25519"), std::ios::binary) << "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n";
    std::filesystem::create_symlink(dir.file("id_ed25519"), dir.file("x.png"));
    struct Case {
        const char* name;
        std::string bytes; // empty: x.png, the link to the key
        bool uploaded;
    };
    const Case cases[] = {
        {"x.png", "", false},
        {"script.png", "#!/bin/sh\nrm -rf ~\n", false},
        {"short.png", std::string("\x89PNG\r\n", 6), false},
        {"riff.webp", std::string("RIFF\x10\0\0\0AVI LIST", 16), false},
        {"moved.gif", std::string(" GIF89a"), false},
        {"photo.webp", webp, true},
        {"photo.JPG", jpeg, true},
        {"png-named.gif", kPicture, true}, // any of the four types: the name keeps its own extension
    };
    int prepared = 0;
    context.prepare_picture = [&](const std::string& bytes) {
        ++prepared;
        return bytes;
    };
    std::size_t uploaded = 0;
    for (const Case& item : cases) {
        const std::filesystem::path path = dir.file(item.name);
        if (!item.bytes.empty())
            std::ofstream(path, std::ios::binary) << item.bytes;
        // The command line's files and the clipboard's copied files alike.
        ClipboardPicture copied;
        copied.files = {path};
        for (const ItemOutcome& outcome : {upload_file_item(context, path), upload_clipboard_picture(context, copied)[0]}) {
            EXPECT_EQ(outcome.ok, item.uploaded) << item.name;
            EXPECT_EQ(outcome.reason, item.uploaded ? "" : wrong_type_reason()) << item.name;
        }
        uploaded += item.uploaded ? 1 : 0;
    }
    EXPECT_EQ(commits(), uploaded);

    // Bytes from a form, a download or a paste: refused before any preparation, hashing or request.
    const std::size_t before = commits();
    const int prepared_before = prepared;
    const ItemOutcome part = upload_bytes_item(context, "x.png", ".png", "#!/bin/sh\n");
    EXPECT_FALSE(part.ok);
    EXPECT_EQ(part.reason, wrong_type_reason());
    EXPECT_EQ(part.digest, "");
    RecordingReporter reporter;
    EXPECT_FALSE(upload_picture(context, ".png", "", reporter).ok);
    EXPECT_EQ(reporter.calls(), (std::vector<std::string>{kStatus, "message:" + to_utf8(wrong_type_reason())}));
    EXPECT_EQ(commits(), before);
    EXPECT_EQ(prepared, prepared_before);
}

TEST_F(UploadPictureTest, ARecordedAddressOfAnotherRepositoryIsReportedAsAFailure) {
    const std::string digest = md5_hex(kPicture);
    const std::string prefix = service.base() + "alice/pics/raw/master/";
    // Each names the picture's file by its last part, so the record reader takes it; none is the file itself.
    for (const std::string& address : {"https://elsewhere.test/bob/old/raw/master/" + digest + ".png",
                                       prefix + "../../../../mallory/other/raw/master/" + digest + ".png",
                                       prefix + "%2E%2E/%2E%2E/%2E%2E/%2E%2E/mallory/other/raw/master/" + digest + ".png",
                                       prefix + "sub/" + digest + ".png"}) {
        ASSERT_TRUE(remove_all_local_records(record_file()));
        UploadRecord record{digest, "1638003930045", "", address, ".png"};
        ASSERT_TRUE(write_local_record(record_file(), record));
        RecordingReporter reporter;
        EXPECT_FALSE(upload_picture(context, ".png", kPicture, reporter).ok) << address;
        EXPECT_EQ(reporter.calls(),
                  (std::vector<std::string>{kStatus, "message:上传失败！[错误原因：" + record.ImgUrl + "]"}));
    }
    EXPECT_EQ(commits(), 0u);

    // The picture's own file under the type it was first sent with is handed out.
    ASSERT_TRUE(remove_all_local_records(record_file()));
    ASSERT_TRUE(write_local_record(record_file(), {digest, "1638003930045", "", prefix + digest + ".JPG", ".JPG"}));
    RecordingReporter reporter;
    EXPECT_TRUE(upload_picture(context, ".jpg", kPicture, reporter).ok);
    EXPECT_EQ(commits(), 0u);
}

TEST(RecordedFileAddress, IsThePrefixTheDigestAndAPictureType) {
    setenv("VELPIC_SERVICE_BASE", "https://example.test/", 1);
    const std::string prefix = "https://example.test/alice/pics/raw/master/";
    const std::string digest = "0123456789abcdef0123456789abcdef";
    for (const char* type : {".png", ".JPG", ".jpeg", ".gif", ".WebP"})
        EXPECT_TRUE(is_recorded_file_address(prefix + digest + type, "alice", "pics", digest)) << type;
    for (const std::string& address :
         {prefix + digest, prefix + digest + ".txt", prefix + digest + ".png/", prefix + digest + ".png?x",
          prefix + "0123456789ABCDEF0123456789ABCDEF.png", prefix + "./" + digest + ".png",
          prefix + "../pics/raw/master/" + digest + ".png", "https://example.test/bob/pics/raw/master/" + digest + ".png"})
        EXPECT_FALSE(is_recorded_file_address(address, "alice", "pics", digest)) << address;
    EXPECT_FALSE(is_recorded_file_address(prefix + ".png", "alice", "pics", ""));
    unsetenv("VELPIC_SERVICE_BASE");
}

TEST_F(UploadPictureTest, AnUnwritableRecordFileStillShowsTheAddressAndSaysSo) {
    std::ofstream(dir.file("plain-file")) << "x";
    context.program_dir = dir.file("plain-file"); // the record file would have to live inside a regular file
    context.keep_archive = false;                 // the archive could not be kept there either
    RecordingReporter reporter;
    UploadResult result = upload_picture(context, ".png", kPicture, reporter);
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(result.recorded);
    auto calls = reporter.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1], "address:" + address_of(kPicture));
    EXPECT_EQ(calls[2], "clipboard:" + address_of(kPicture));
    EXPECT_TRUE(calls[3].starts_with("message:上传成功，但记录保存失败！")) << calls[3];
}

TEST_F(UploadPictureTest, ConcurrentUploadsOfOnePictureCommitAndRecordItOnce) {
    service.set_create_delay(std::chrono::milliseconds(300));
    RecordingReporter a, b;
    UploadResult result_a, result_b;
    std::thread first([&] { result_a = upload_picture(context, ".png", kPicture, a); });
    std::thread second([&] { result_b = upload_picture(context, ".png", kPicture, b); });
    first.join();
    second.join();
    EXPECT_EQ(commits(), 1u);
    EXPECT_TRUE(result_a.ok);
    EXPECT_TRUE(result_b.ok);
    EXPECT_EQ(result_a.address, result_b.address);
    EXPECT_EQ(result_a.committed + result_b.committed, 1);
    std::vector<std::string> sections;
    list_ini_sections(record_file(), sections);
    EXPECT_EQ(sections, std::vector<std::string>{md5_hex(kPicture)});
}

// Holds its upload in show_address until told to go on (bounded), to see what runs meanwhile.
class HoldingReporter : public RecordingReporter {
public:
    void show_address(const std::string& address) override {
        RecordingReporter::show_address(address);
        std::unique_lock lock(mutex_);
        reporting_ = true;
        changed_.notify_all();
        released_ = changed_.wait_for(lock, std::chrono::seconds(10), [&] { return go_on_; });
    }
    bool wait_until_reporting() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return reporting_; });
    }
    void go_on() {
        std::lock_guard lock(mutex_);
        go_on_ = true;
        changed_.notify_all();
    }
    bool released() const {
        std::lock_guard lock(mutex_);
        return released_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool reporting_ = false;
    bool go_on_ = false;
    bool released_ = false;
};

TEST_F(UploadPictureTest, AReportStillBeingShownDoesNotHoldUpTheSamePicture) {
    HoldingReporter slow;
    std::thread first([&] { upload_picture(context, ".png", kPicture, slow); });
    ASSERT_TRUE(slow.wait_until_reporting());
    RecordingReporter quick;
    std::thread second([&] {
        upload_picture(context, ".png", kPicture, quick);
        slow.go_on();
    });
    second.join();
    first.join();
    EXPECT_TRUE(slow.released()) << "the second upload waited for the first one's report";
    EXPECT_EQ(quick.calls().back(), "clipboard:" + address_of(kPicture));
    EXPECT_EQ(commits(), 1u);
}

class MysqlUploadTest : public UploadPictureTest {
protected:
    void SetUp() override {
        UploadPictureTest::SetUp();
        ASSERT_TRUE(database.ok()) << test::shared_mariadb().error();
        context.record_mode = "mysql";
        context.mysql = database.settings();
        ASSERT_TRUE(MysqlRecordStore(context.mysql).ensure_record_table().ok);
    }
    std::vector<test::SqlRow> rows() {
        return test::shared_mariadb()
            .admin_query("SELECT ImgMd5, UploadMachineCode, ImgUrl, ImgType FROM `" + database.name() +
                         "`.remote_imgs ORDER BY ImgUploadTime")
            .value_or(std::vector<test::SqlRow>{});
    }

    test::TestDatabase database;
};

TEST_F(MysqlUploadTest, RecordsInTheTableAndLeavesTheClipboardAlone) {
    const std::string address = address_of(kPicture);
    RecordingReporter reporter;
    EXPECT_TRUE(upload_picture(context, ".png", kPicture, reporter).recorded);
    EXPECT_EQ(reporter.calls(), (std::vector<std::string>{kStatus, "address:" + address}));
    auto table = rows();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0], (test::SqlRow{md5_hex(kPicture), "1234567890", address, ".png"}));

    // Machine B finds machine A's record: nothing is sent and no row is added.
    const std::string other = picture("uploaded on machine A");
    UploadRecord record{md5_hex(other), "1638003930000", "machine-A", "https://a.test/x.png", ".png"};
    record.ImgUrl = address_of(other);
    ASSERT_TRUE(MysqlRecordStore(context.mysql).insert_record(record).ok);
    RecordingReporter again;
    UploadResult result = upload_picture(context, ".png", other, again);
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(result.committed);
    EXPECT_EQ(again.calls(), (std::vector<std::string>{kStatus, "address:" + record.ImgUrl}));
    EXPECT_EQ(commits(), 1u);
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(MysqlUploadTest, ARowWithoutAnAddressOfItsFileIsReplacedWhileAnotherRepositorysRowStillFails) {
    // Older versions stored any answer that held the raw-file prefix; this picture was committed meanwhile.
    const MysqlRecordStore store(context.mysql);
    const std::string digest = md5_hex(kPicture);
    UploadRecord junk{digest, "1638003930000", "machine-A",
                      utf8_to_gbk("错误未知：[") + R"({"content":{"download_url":")" + address_of(kPicture) + "]",
                      ".png"};
    ASSERT_TRUE(store.insert_record(junk).ok);
    service.put_file("alice", "pics", digest + ".png", kPicture);
    RecordingReporter reporter;
    UploadResult result = upload_picture(context, ".png", kPicture, reporter);
    EXPECT_TRUE(result.ok && result.committed && result.recorded) << result.address << result.record_error;
    EXPECT_EQ(reporter.calls(), (std::vector<std::string>{kStatus, "address:" + address_of(kPicture)}));
    EXPECT_EQ(rows(), (std::vector<test::SqlRow>{{digest, "1234567890", address_of(kPicture), ".png"}}));
    EXPECT_EQ(store.find_recorded_address(digest), address_of(kPicture));

    // An empty address, and one naming another file, count as no record either.
    const std::string second = picture("second picture"), third = picture("third picture");
    ASSERT_TRUE(store.insert_record({md5_hex(second), "1638003930001", "machine-A", "", ".gif"}).ok);
    ASSERT_TRUE(store.insert_record({md5_hex(third), "1638003930002", "machine-A", address_of(kPicture), ".png"}).ok);
    EXPECT_FALSE(store.find_recorded_address(md5_hex(second)));
    EXPECT_TRUE(upload_picture(context, ".gif", second, reporter).recorded);
    EXPECT_TRUE(upload_picture(context, ".png", third, reporter).recorded);
    EXPECT_EQ(store.find_recorded_address(md5_hex(second)), address_of(second, ".gif"));
    EXPECT_EQ(store.find_recorded_address(md5_hex(third)), address_of(third));
    EXPECT_EQ(rows().size(), 3u);

    // A whole record of the repository used before is still a failure that names it, and stays as it is.
    const std::string moved = picture("picture of the old repository");
    const std::string old_address = "https://elsewhere.test/bob/old/raw/master/" + md5_hex(moved) + ".png";
    ASSERT_TRUE(store.insert_record({md5_hex(moved), "1638003930003", "machine-A", old_address, ".png"}).ok);
    const std::size_t sent = commits();
    RecordingReporter refused;
    EXPECT_FALSE(upload_picture(context, ".png", moved, refused).ok);
    EXPECT_EQ(refused.calls().back(), "message:上传失败！[错误原因：" + old_address + "]");
    EXPECT_EQ(commits(), sent);
    EXPECT_EQ(store.find_recorded_address(md5_hex(moved)), old_address);
}

TEST_F(MysqlUploadTest, AnUnstoredRecordStillShowsTheAddressAndSaysSo) {
    // Refused INSERT: the table does not exist.
    ASSERT_TRUE(test::shared_mariadb().admin_execute("DROP TABLE `" + database.name() + "`.remote_imgs"));
    RecordingReporter refused;
    UploadResult result = upload_picture(context, ".png", kPicture, refused);
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(result.recorded);
    ASSERT_EQ(refused.calls().size(), 3u);
    EXPECT_EQ(refused.calls()[1], "address:" + address_of(kPicture));
    EXPECT_TRUE(refused.calls()[2].starts_with("message:上传成功，但记录保存失败！")) << refused.calls()[2];

    // Unreachable server.
    context.mysql.port = test::MariaDbServer::unused_port();
    const std::string other = picture("another picture");
    RecordingReporter unreachable;
    EXPECT_TRUE(upload_picture(context, ".png", other, unreachable).ok);
    EXPECT_TRUE(unreachable.calls().back().starts_with("message:上传成功，但记录保存失败！"));
}

TEST_F(MysqlUploadTest, TheLookupAndTheInsertShareOneConnectionUnlessTheServerDropsIt) {
    auto connections = [] {
        auto rows = test::shared_mariadb().admin_query("SHOW GLOBAL STATUS LIKE 'Connections'");
        return rows && !rows->empty() && (*rows)[0].size() == 2 ? std::stol((*rows)[0][1].value_or("0")) : -1L;
    };
    const long before = connections();
    const long asking = connections() - before; // the question itself connects too
    RecordingReporter reporter;
    ASSERT_TRUE(upload_picture(context, ".png", kPicture, reporter).recorded);
    EXPECT_EQ(connections() - before - 2 * asking, 1);
    EXPECT_EQ(rows().size(), 1u);

    // A connection the server drops while the picture is committed is opened again for the insert.
    service.set_create_delay(std::chrono::milliseconds(1500));
    const std::string other = picture("a picture committed while the connection is dropped");
    UploadResult dropped;
    std::thread upload([&] {
        RecordingReporter quiet;
        dropped = upload_picture(context, ".png", other, quiet);
    });
    ASSERT_TRUE(service.wait_for_requests(2));
    auto ids = test::shared_mariadb().admin_query("SELECT ID FROM information_schema.PROCESSLIST WHERE DB='" +
                                                  database.name() + "'");
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(ids->size(), 1u);
    for (const test::SqlRow& id : *ids)
        test::shared_mariadb().admin_execute("KILL " + id[0].value_or("0"));
    upload.join();
    EXPECT_TRUE(dropped.ok);
    EXPECT_TRUE(dropped.recorded) << dropped.record_error;
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(MysqlUploadTest, ConcurrentUploadsOfOnePictureInsertOneRow) {
    service.set_create_delay(std::chrono::milliseconds(300));
    RecordingReporter a, b;
    std::thread first([&] { upload_picture(context, ".gif", kPicture, a); });
    std::thread second([&] { upload_picture(context, ".gif", kPicture, b); });
    first.join();
    second.join();
    EXPECT_EQ(commits(), 1u);
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(a.calls().back(), "address:" + address_of(kPicture, ".gif"));
    EXPECT_EQ(b.calls().back(), "address:" + address_of(kPicture, ".gif"));
}

} // namespace
} // namespace velpic
