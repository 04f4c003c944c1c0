/*
 * Maps numeric result codes to message texts in three language columns. MESSAGE_TABLE is a
 * constexpr array of MessageRow entries sorted by code. tableIsSound checks it at compile time:
 * codes strictly ascending, simplified and traditional texts non-null, and every text under the
 * byte limit. The static_asserts stop the build when any check fails. agentMessageText depends on
 * that order: it binary-searches for an exact code and lets the row's LangText pick a column for
 * the language. Nothing is allocated; every returned pointer is a string literal.
 */
#include "message_table.hpp"

#include "lang_text.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace brisel3 {
namespace {

    // One entry: a result code and its texts. The table is searched only by code, so the texts
    // play no part in its ordering.
    struct MessageRow
    {
        // Must be unique and strictly greater than the previous row's code. tableIsSound rejects
        // equal neighbours too, so a duplicate code fails the build rather than sitting
        // unreachable beside its twin in the search.
        int code;
        // Pointers to string literals with static storage, which is why agentMessageText may
        // return them directly and no caller frees them. The column that tableIsSound allows to be
        // nullptr is the one read as english.
        LangText text;
    };

    // The bank IC card library reports its results in English only; every language shows that text.
    constexpr MessageRow sameInAll(int code, const char* text)
    {
        // Being constexpr, it can build rows inside the constexpr initializer of MESSAGE_TABLE.
        // The same pointer fills all three columns, so such a row passes the Chinese-column check
        // whenever `text` is non-null and short enough.
        return { code, { text, text, text } };
    }

    // std::to_array deduces the element count from the list, so only the static_assert below fixes
    // the size. Rows must stay in ascending code order: placing 5004 after 5005 makes tableIsSound
    // fail at that pair. Codes leave gaps (5007, 5009 and 8217 are absent, among others); a lookup
    // for a missing code finds no equal row and gets nullptr, never a neighbour's text.
    constexpr auto MESSAGE_TABLE = std::to_array<MessageRow>({
        { 0, { "Success", "成功", "成功" } },
        { 1001, { "Unable to create directory", "无法建立目录", "無法建立目錄" } },
        { 1002, { "Unable to read file", "无法读取文件", "無法讀取檔案" } },
        { 1003, { "Unable to write file", "无法写入文件", "無法寫入檔案" } },
        { 1101, { nullptr, "证书档不存在", "憑證檔不存在" } },
        { 1102, { nullptr, "证书档无法读取", "憑證檔無法讀取" } },
        { 1103, { nullptr, "证书档无法写入", "憑證檔無法寫入" } },
        { 1201, { "PROPERTY file does not exist", "属性文件不存在", "屬性檔案不存在" } },
        { 1202, { "PROPERTY file unable to read", "属性文件无法读取", "屬性檔案無法讀取" } },
        { 1203, { "PROPERTY file unable to write", "属性文件无法写入", "屬性檔案無法寫入" } },
        { 3001, { "Not yet authenticate", "尚未认证", "尚未認證" } },
        { 3002, { "Authenticate failure(Decrypt)", "认证失败", "認證失敗" } },
        { 3003,
            { "Authenticate failure(untrust)", "下单主机不受信任, 认证失败",
                "下單主機不受信任, 認證失敗" } },
        { 3004, { nullptr, "认证(回覆)识别元错误, 认证失败", "認證(回覆)識別元錯誤, 認證失敗" } },
        { 3005, { "Already Authenticated", "重复认证", "重複認證" } },
        { 3201,
            { "Smart card services, has stopped", "智慧卡服务, 已经停止",
                "智慧卡服務, 已經停止" } },
        { 3202,
            { "Smart card operation timed out", "智慧卡拔插, 作业逾时", "智慧卡拔插, 作業逾時" } },
        { 3203, { "Smart card operation failure", "智慧卡拔插错误", "智慧卡拔插錯誤" } },
        { 3204,
            { "Smart card password excessive number of errors has been locked",
                "智慧卡密码错误次数过多, 已被锁定", "智慧卡密碼錯誤次數過多, 已被鎖定" } },
        { 3205, { "Invalid smart card services", "智慧卡服务无效", "智慧卡服務無效" } },
        { 3206, { "Smart card PIN code is incorrect", "智慧卡PIN码不正确", "智慧卡PIN碼不正確" } },
        { 3207,
            { "Inactive smart card devices, please fix this problem",
                "智慧卡设备未启用, 请修正此问题", "智慧卡裝置未啟用, 請修正此問題" } },
        sameInAll(4096, "error!"),
        { 5001, { "General error", "一般错误", "一般錯誤" } },
        { 5002, { "Memory allocation error occurred", "发生内存分配错误", "發生記憶體配置錯誤" } },
        { 5003, { "Memory buffer too small", "内存缓冲区太小", "記憶體緩衝區太小" } },
        { 5004, { "Not Supported", "不支持", "不支援" } },
        { 5005, { "Wrong parameters", "参数错误", "參數錯誤" } },
        { 5006, { "Handle errors", "句柄错误", "控制代碼錯誤" } },
        { 5008, { "Base64 encoding errors", "Base64编码错误", "Base64編碼錯誤" } },
        { 5010,
            { "Certificate (or file) error and could not find the specified credentials",
                "证书(或文件)错误, 找不到指定的凭据", "憑證(或檔案)錯誤, 找不到指定的憑據" } },
        { 5011, { "The certificate has expired", "证书已过期", "憑證已過期" } },
        { 5012, { "Certificate is not yet valid", "证书尚未生效", "憑證尚未生效" } },
        { 5013,
            { "The certificate is expired or unusable", "证书已过期或无法使用",
                "憑證已過期或無法使用" } },
        { 5014, { "Certificate subject does not comply", "证书主旨不符", "憑證主旨不符" } },
        { 5015,
            { "Unable to find the certificate issuer", "找不到证书发行者", "找不到憑證發行者" } },
        { 5016, { "Not legal certificate signature", "证书签名不合法", "憑證簽章不合法" } },
        { 5017, { "Inappropriate use of certificate", "证书用途不当", "憑證用途不當" } },
        { 5018, { "Certificate is not yet registered", "证书尚未注册", "憑證尚未註冊" } },
        { 5019,
            { nullptr, "证书主旨或发行者不符, 无法执行证书",
                "憑證主旨或發行者不符, 無法執行憑證" } },
        { 5020, { "Certificate is revoked", "证书已被撤销", "憑證已被廢止" } },
        { 5021,
            { "Certificate is revoked(key compromised)", "证书已被撤销(密钥泄露)",
                "憑證已被廢止(金鑰洩漏)" } },
        { 5022,
            { "Certificate is revoked(CA compromised)", "证书已被撤销(CA泄露)",
                "憑證已被廢止(CA洩漏)" } },
        { 5023,
            { "Certificate is revoked(affiliation changed)", "证书已被撤销(隶属关系变更)",
                "憑證已被廢止(從屬關係變更)" } },
        { 5024,
            { "Certificate is revoked(superseded)", "证书已被撤销(已被取代)",
                "憑證已被廢止(已被取代)" } },
        { 5025,
            { "Certificate is revoked(cessation)", "证书已被撤销(停止使用)",
                "憑證已被廢止(停止使用)" } },
        { 5026, { "Reserved certificate or hold", "证书保留或暂停使用", "憑證保留或暫停使用" } },
        { 5028, { "Certificate has been revoked by CRL", "证书已被CRL撤销", "憑證已被CRL廢止" } },
        { 5030, { "CRL expired", "CRL已过期", "CRL已過期" } },
        { 5031, { "CRL is not yet valid", "CRL尚未生效", "CRL尚未生效" } },
        { 5032, { "CRL not found", "找不到CRL", "找不到CRL" } },
        { 5034, { "CRL signature value error", "CRL签名值错误", "CRL簽章值錯誤" } },
        { 5035, { "Digest Error", "摘要错误", "摘要錯誤" } },
        { 5036, { "Signature Error", "签名错误", "簽章錯誤" } },
        { 5037, { "Content Error", "内容错误", "內容錯誤" } },
        { 5040, { "Invalid Certificate format", "证书格式无效", "憑證格式無效" } },
        { 5041, { "Invalid CRL data format", "CRL数据格式无效", "CRL資料格式無效" } },
        { 5042, { "Invalid PKCS7 data format", "PKCS7数据格式无效", "PKCS7資料格式無效" } },
        { 5043, { "Invalid Key format", "密钥格式无效", "金鑰格式無效" } },
        { 5044, { "Invalid Certificate request format", "证书请求格式无效", "憑證請求格式無效" } },
        { 5045, { "Invalid data format", "数据格式无效", "資料格式無效" } },
        { 5046,
            { "CSP Name Error: unspecified or is not installed", "CSP名称错误: 未指定或未安装",
                "CSP名稱錯誤: 未指定或未安裝" } },
        { 5050, { "Object not found", "找不到对象", "找不到物件" } },
        { 5051,
            { "PKCS7 content is not included in its original plain data",
                "PKCS7内容未包含原始明文数据", "PKCS7內容未包含原始明文資料" } },
        { 5052,
            { "PKCS7 context does not contain certificate", "PKCS7内容未包含证书",
                "PKCS7內容未包含憑證" } },
        { 5053,
            { "PKCS7 context does not contain signer information", "PKCS7内容未包含签署者信息",
                "PKCS7內容未包含簽署者資訊" } },
        { 5060, { "Key does not match", "密钥不匹配", "金鑰不相符" } },
        { 5061, { "Failure to sign data", "签署数据失败", "簽署資料失敗" } },
        { 5062, { "Failure to verify data", "验证数据失败", "驗證資料失敗" } },
        { 5063, { "Failure to encrypt data", "加密数据失败", "加密資料失敗" } },
        { 5064, { "Failure to decrypt data", "解密数据失败", "解密資料失敗" } },
        { 5065, { "Failed to generate key", "生成密钥失败", "產生金鑰失敗" } },
        { 5066, { "Failed to delete certificate", "删除证书失败", "刪除憑證失敗" } },
        { 5067, { "Signed certificate has not chosen", "尚未选择签署证书", "尚未選擇簽署憑證" } },
        { 5070,
            { "User presses the \"Cancel\" button", "使用者按下\"取消\"按钮",
                "使用者按下\"取消\"按鈕" } },
        { 5071, { "wrong password", "密码错误", "密碼錯誤" } },
        { 5072, { nullptr, "密码不一致", "密碼不一致" } },
        { 5080, { "Could not parse the XML file", "无法解析XML文件", "無法剖析XML檔案" } },
        { 5081,
            { "In XML can not find the specified tag name", "在XML中找不到指定的标签名称",
                "在XML中找不到指定的標籤名稱" } },
        { 5200, { "Listed CSP Error", "列举CSP错误", "列舉CSP錯誤" } },
        { 5201,
            { "Open \"Personal Certificates\" failed", "打开\"个人证书\"失败",
                "開啟\"個人憑證\"失敗" } },
        { 5202, { "Certificate chain does not exist", "证书链不存在", "憑證鏈不存在" } },
        { 5203, { "Error to acquire CSP names", "取得CSP名称错误", "取得CSP名稱錯誤" } },
        { 5204,
            { "Can not find the associated private key", "找不到对应的私钥",
                "找不到對應的私密金鑰" } },
        { 5205,
            { "Associated private key has been marked as \"can not export\"",
                "对应的私钥已被标记为\"不可导出\"", "對應的私密金鑰已被標示為\"不可匯出\"" } },
        { 5206,
            { "Access denied \"Personal Certificates\"", "\"个人证书\"拒绝访问",
                "\"個人憑證\"存取被拒" } },
        { 5207,
            { "PFX(P12) file format incorrect", "PFX(P12)文件格式不正确",
                "PFX(P12)檔案格式不正確" } },
        { 5208, { "PFX(P12) password error", "PFX(P12)密码错误", "PFX(P12)密碼錯誤" } },
        { 5209,
            { "The new password and confirm passwords do not match", "新密码与确认密码不一致",
                "新密碼與確認密碼不一致" } },
        { 5210,
            { "PFX certificate or memory area access denied", "PFX证书或内存区域拒绝访问",
                "PFX憑證或記憶體區域存取被拒" } },
        { 5221,
            { "Open \"trusted root certificate\" failed", "打开\"受信任的根证书\"失败",
                "開啟\"受信任的根憑證\"失敗" } },
        { 5222,
            { "Open \"trusted certificate\" failed", "打开\"受信任的证书\"失败",
                "開啟\"受信任的憑證\"失敗" } },
        { 5223,
            { "Open \"others certificate\" failed", "打开\"其他人证书\"失败",
                "開啟\"其他人憑證\"失敗" } },
        { 5224,
            { "Certificate chain is incorrect and can not be trusted", "证书链不正确, 无法信任",
                "憑證鏈不正確, 無法信任" } },
        { 5226,
            { "Open \"memory certificate\" failed", "打开\"内存证书\"失败",
                "開啟\"記憶體憑證\"失敗" } },
        { 5301, { "Key length error", "密钥长度错误", "金鑰長度錯誤" } },
        { 5302, { "Key generation failed", "密钥生成失败", "金鑰產生失敗" } },
        { 5303, { "Failed to produce a PFX file", "生成PFX文件失败", "產生PFX檔案失敗" } },
        { 5304,
            { "Failed to produce a certificate request file", "生成证书请求文件失败",
                "產生憑證請求檔案失敗" } },
        { 5305, { "Bad ASN1 encoding", "ASN1编码错误", "ASN1編碼錯誤" } },
        { 5400, { "PFX file not found", "找不到PFX文件", "找不到PFX檔案" } },
        { 5401, { "Unable to read PFX file", "无法读取PFX文件", "無法讀取PFX檔案" } },
        { 5402, { "Unable to write PFX file", "无法写入PFX文件", "無法寫入PFX檔案" } },
        { 5901, { "Unicode error", "Unicode错误", "Unicode錯誤" } },
        { 5902, { "File Not Found", "找不到文件", "找不到檔案" } },
        { 5903, { "Path Not Found", "找不到路径", "找不到路徑" } },
        { 5904, { "Network path was not found", "找不到网络路径", "找不到網路路徑" } },
        { 5905,
            { "Unknown logon user name or bad password", "未知的登录用户名或密码错误",
                "未知的登入使用者名稱或密碼錯誤" } },
        { 5906, { "Permission denied", "拒绝访问", "存取被拒" } },
        { 7701, { "General error(XML)", "一般错误(XML)", "一般錯誤(XML)" } },
        { 7704, { "Specified algorithm is incorrect", "指定的算法不正确", "指定的演算法不正確" } },
        { 7705,
            { "Error occurred while performing signature algorithm", "执行签名算法时发生错误",
                "執行簽章演算法時發生錯誤" } },
        { 7706, { "XML Signature value error", "XML签名值错误", "XML簽章值錯誤" } },
        { 7707, { "XML Reference digest value error", "XML参考摘要值错误", "XML參考摘要值錯誤" } },
        { 7708,
            { "Error occurred while performing canonical algorithm", "执行规范化算法时发生错误",
                "執行標準化演算法時發生錯誤" } },
        { 7709,
            { "Error occurred while performing Transform algorithm",
                "执行转换(Transform)算法时发生错误", "執行轉換(Transform)演算法時發生錯誤" } },
        { 7710,
            { "Error occurred while performing Resolver", "执行解析器(Resolver)时发生错误",
                "執行解析器(Resolver)時發生錯誤" } },
        { 7711, { "Can not find signature value", "找不到签名值", "找不到簽章值" } },
        { 7712,
            { "An error occurred while parsing an XML document", "解析XML文档时发生错误",
                "剖析XML文件時發生錯誤" } },
        { 7713, { "File does not exist or is null", "文件不存在或为空", "檔案不存在或為空" } },
        { 7714,
            { "Certificate content and <X509Data> records do not meet",
                "证书内容与<X509Data>记录不符", "憑證內容與<X509Data>記錄不符" } },
        { 7715,
            { "XML file does not exist or malformed", "XML文件不存在或格式错误",
                "XML檔案不存在或格式錯誤" } },
        { 7716, { "The parameter is incorrect", "参数不正确", "參數不正確" } },
        { 7717, { "Not supported C14N algorithms", "不支持的C14N算法", "不支援的C14N演算法" } },
        { 7718,
            { "Not supported signature algorithms", "不支持的签名算法", "不支援的簽章演算法" } },
        { 7719, { "Not supported digest algorithms", "不支持的摘要算法", "不支援的摘要演算法" } },
        sameInAll(8193, "PCSC DRIVER ERROR"),
        sameInAll(8194, "READER DRIVER ERROR"),
        sameInAll(8195, "No Reader!"),
        sameInAll(8196, "Invalid Card"),
        sameInAll(8197, "CLOSE CARD ERROR"),
        sameInAll(8198, "User Cancel!"),
        sameInAll(8199, "USER PIN NOT INITIALIZED"),
        sameInAll(8200, "USER PIN INCORRECT"),
        sameInAll(8201, "USER PIN LOCKED"),
        sameInAll(8202, "MOVECERT ERROR"),
        sameInAll(8203, "VERIFYANPIN ERROR"),
        sameInAll(8204, "SELECTFILE ERROR"),
        sameInAll(8205, "UPDATEREC ERROR"),
        sameInAll(8206, "GENRANDOM ERROR"),
        sameInAll(8207, "TERMAUTH ERROR"),
        sameInAll(8208, "TERMAUTH KEY NOT INITIALIZED"),
        sameInAll(8209, "TERMAUTH VERIIFYFAIL"),
        sameInAll(8210, "TERMAUTH VERIIFY KEY LOCK"),
        sameInAll(8211, "UNLOCKPIN ERROR"),
        sameInAll(8212, "UNLOCKPIN NO SECURITY ERROR"),
        sameInAll(8213, "READREC ERROR"),
        sameInAll(8214, "CLEAR8010 ERROR"),
        sameInAll(8215, "CLEAR8010 NO SECURITY ERROR"),
        sameInAll(8216, "PARA DATA LEN ERROR!"),
        sameInAll(8218, "TERMINAL AUTHEN KEYNAME ERROR"),
        sameInAll(8219, "No CARD PRESENT"),
        sameInAll(8448, "CERT CN NOT FOUND"),
        sameInAll(8449, "READ LABEL RECORDS ERROR"),
        sameInAll(8450, "DELETE LABEL RECORDS ERROR"),
    });

    // The message buffer holds 199 bytes of text; a longer entry would be cut on the way out.
    constexpr std::size_t MESSAGE_TEXT_LIMIT = 199;

    // Counts bytes, not characters. In UTF-8 each Chinese character here takes three bytes, so a
    // text of 66 such characters (198 bytes) passes, while 67 (201 bytes) fails. Because the test
    // is strictly less than MESSAGE_TEXT_LIMIT, the longest accepted text is 198 bytes. A nullptr
    // passes here; whether a column may be null is decided separately in tableIsSound.
    constexpr bool fitsBuffer(const char* text)
    {
        return text == nullptr || std::string_view(text).size() < MESSAGE_TEXT_LIMIT;
    }

    // A single linear pass that the compiler evaluates through the static_assert below. It returns
    // false at the first offending row, so one assert message covers all three rules. Comparing
    // each row with the one before is enough: strict ascent between neighbours makes the whole
    // table sorted and free of duplicates, which std::lower_bound in agentMessageText needs.
    constexpr bool tableIsSound()
    {
        for (std::size_t i = 0; i < MESSAGE_TABLE.size(); ++i) {
            const MessageRow& row = MESSAGE_TABLE[i];
            // The i > 0 guard keeps row 0 from reading before the array. Using >= rather than > is
            // what rejects duplicates: two rows of 5001 give 5001 >= 5001 and fail.
            if (i > 0 && MESSAGE_TABLE[i - 1].code >= row.code)
                return false;
            // Only the two Chinese columns must be present. The english column may be nullptr, as
            // in rows 1101 to 1103, 3004, 5019 and 5072, and this check lets those rows through.
            if (row.text.simplified == nullptr || row.text.traditional == nullptr)
                return false;
            if (!fitsBuffer(row.text.english) || !fitsBuffer(row.text.simplified)
                || !fitsBuffer(row.text.traditional))
                return false;
        }
        return true;
    }

    // Pins the row count, so adding or removing a row needs this number changed in the same edit,
    // or the build stops here.
    static_assert(MESSAGE_TABLE.size() == 155);
    static_assert(
        tableIsSound(), "codes must ascend, Chinese columns be complete, texts fit the buffer");

} // namespace

// A binary search over 155 rows takes about eight comparisons, and nothing here allocates.
const char* agentMessageText(int code, int language)
{
    // The comparator takes the row first and the wanted code second, the order lower_bound uses,
    // and the search yields the first row whose code is not below `code`. Examples: code 5007
    // stops at row 5008; code 9000 lies past 8450, the last row, and gives end(); a negative code
    // stops at row 0.
    const auto* row = std::lower_bound(MESSAGE_TABLE.begin(), MESSAGE_TABLE.end(), code,
        [](const MessageRow& entry, int wanted) { return entry.code < wanted; });
    // lower_bound finds a position, not a match, so the code is compared again. For 5007 the found
    // row holds 5008, and the answer is nullptr.
    if (row == MESSAGE_TABLE.end() || row->code != code)
        return nullptr;
    // pick receives the language unchanged, and a nullptr it returns reaches the caller.
    // getErrorMessage then substitutes the UNDEFINED text for that language.
    return row->text.pick(language);
}

} // namespace brisel3
