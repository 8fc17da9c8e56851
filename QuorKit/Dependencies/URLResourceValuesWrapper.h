/*
 * Defines what is exchanged when the metadata of a file or volume is read: the keys that say what
 * to ask for, and a struct with an optional field for each possible answer. A caller picks keys
 * from URLResourceKeys, and the answers come back in the matching fields of a
 * URLResourceValuesWrapper. FileSecurity and UniformType are small value types carried inside that
 * struct. Nothing here touches the file system, so a filled wrapper does not follow later changes
 * to the file. An absent field means there is no answer, which is different from false, 0 or an
 * empty string.
 */
#pragma once

#include <algorithm>
#include <any>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QuorKit/Dependencies/FileManagerClient.h"

namespace QuorKit {

using Date = std::chrono::system_clock::time_point;
// Identity objects: "<device>:<inode>" for a file, "<device>" for a volume.
using ResourceIdentity = std::string;
// "NSFileTypeRegular", "NSFileTypeDirectory", "NSFileTypeSymbolicLink",
// "NSFileTypeCharacterSpecial", "NSFileTypeBlockSpecial", "NSFileTypeNamedPipe", "NSFileTypeSocket"
// or "NSFileTypeUnknown".
using URLFileResourceType = std::string;
using URLFileProtection = std::string;
using URLUbiquitousItemDownloadingStatus = std::string;
using URLUbiquitousSharedItemRole = std::string;
using URLUbiquitousSharedItemPermissions = std::string;
using ResourceError = std::string;
using PersonNameComponents = std::string;

// Both ids default to 0, which is root's id on POSIX systems, so a default object looks like a
// real answer. Express unknown security by leaving the wrapper's fileSecurity absent.
struct FileSecurity {
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  // Usually read in octal: rw-r--r-- is 0644, which prints as 420 in decimal.
  std::uint32_t mode = 0;  // permission bits
  bool operator==(const FileSecurity&) const = default;
};

// A content type: a MIME type of the shared MIME database, with every type it conforms to (its
// ancestors, and script() for a runnable script; see platform::files::isRunnableScript).
struct UniformType {
  // Has to be repeated as the first entry of conformsTo. Nothing here enforces that, so code that
  // builds a UniformType must fill both.
  std::string identifier;               // "application/x-shellscript"
  // If this is empty, conforms() is false even for the type itself, because it searches this list
  // and not identifier.
  std::vector<std::string> conformsTo;  // identifier first, then the supertypes

  // An exact string search for other's identifier in this type's own list, so the test runs one
  // way. With conformsTo {"application/x-shellscript", "text/plain"}, a shell script conforms to
  // text/plain, but a text/plain type that lists only itself does not conform to the shell script
  // type. No ancestors are looked up here, so the list must already hold every supertype.
  bool conforms(const UniformType& other) const {
    return std::find(conformsTo.begin(), conformsTo.end(), other.identifier) != conformsTo.end();
  }
  // Files that can be run directly as scripts. Not a MIME type of the database: a type of ours.
  static UniformType script() {
    // The identifier is repeated in the list so that script().conforms(script()) holds. Another
    // type passes conforms(script()) only if this exact string was put in its conformsTo.
    return {"application/x-executable-script", {"application/x-executable-script"}};
  }
  // Equality covers the list and its order as well as the identifier, so a shell script type with
  // the script() entry differs from one without it. Use conforms() to ask what kind of file it is.
  bool operator==(const UniformType&) const = default;
};

// Resource keys by their system names. The live value answers the keys listed here; any other
// key leaves its field absent.
namespace URLResourceKeys {
// As inline variables, the keys are one shared object each, however many sources include this
// header. Prefer them to hand-written strings: a misspelt literal still compiles and simply
// matches no key.
inline const URLResourceKey name = "NSURLNameKey";
inline const URLResourceKey localizedName = "NSURLLocalizedNameKey";
inline const URLResourceKey isRegularFile = "NSURLIsRegularFileKey";
inline const URLResourceKey isDirectory = "NSURLIsDirectoryKey";
inline const URLResourceKey isSymbolicLink = "NSURLIsSymbolicLinkKey";
inline const URLResourceKey isVolume = "NSURLIsVolumeKey";
inline const URLResourceKey isPackage = "NSURLIsPackageKey";
inline const URLResourceKey isHidden = "NSURLIsHiddenKey";
inline const URLResourceKey hasHiddenExtension = "NSURLHasHiddenExtensionKey";
inline const URLResourceKey creationDate = "NSURLCreationDateKey";
inline const URLResourceKey contentAccessDate = "NSURLContentAccessDateKey";
inline const URLResourceKey contentModificationDate = "NSURLContentModificationDateKey";
inline const URLResourceKey attributeModificationDate = "NSURLAttributeModificationDateKey";
inline const URLResourceKey linkCount = "NSURLLinkCountKey";
// The system names of this key and the next contain "URL" where the constants' names do not, so a
// system name cannot be derived from a constant by rule.
inline const URLResourceKey parentDirectory = "NSURLParentDirectoryURLKey";
inline const URLResourceKey volume = "NSURLVolumeURLKey";
inline const URLResourceKey typeIdentifier = "NSURLTypeIdentifierKey";
inline const URLResourceKey localizedTypeDescription = "NSURLLocalizedTypeDescriptionKey";
inline const URLResourceKey fileResourceIdentifier = "NSURLFileResourceIdentifierKey";
inline const URLResourceKey volumeIdentifier = "NSURLVolumeIdentifierKey";
inline const URLResourceKey fileIdentifier = "NSURLFileIdentifierKey";
inline const URLResourceKey preferredIOBlockSize = "NSURLPreferredIOBlockSizeKey";
inline const URLResourceKey isReadable = "NSURLIsReadableKey";
inline const URLResourceKey isWritable = "NSURLIsWritableKey";
inline const URLResourceKey isExecutable = "NSURLIsExecutableKey";
inline const URLResourceKey fileSecurity = "NSURLFileSecurityKey";
// The leading underscore is part of the key; without it the string is a different key.
inline const URLResourceKey path = "_NSURLPathKey";
inline const URLResourceKey canonicalPath = "NSURLCanonicalPathKey";
inline const URLResourceKey fileResourceType = "NSURLFileResourceTypeKey";
inline const URLResourceKey directoryEntryCount = "NSURLDirectoryEntryCountKey";
inline const URLResourceKey volumeTotalCapacity = "NSURLVolumeTotalCapacityKey";
inline const URLResourceKey volumeAvailableCapacity = "NSURLVolumeAvailableCapacityKey";
inline const URLResourceKey volumeIsReadOnly = "NSURLVolumeIsReadOnlyKey";
inline const URLResourceKey fileSize = "NSURLFileSizeKey";
inline const URLResourceKey fileAllocatedSize = "NSURLFileAllocatedSizeKey";
inline const URLResourceKey totalFileSize = "NSURLTotalFileSizeKey";
inline const URLResourceKey totalFileAllocatedSize = "NSURLTotalFileAllocatedSizeKey";
inline const URLResourceKey isAliasFile = "NSURLIsAliasFileKey";
inline const URLResourceKey contentType = "NSURLContentTypeKey";
inline const URLResourceKey isSystemImmutable = "NSURLIsSystemImmutableKey";
inline const URLResourceKey isMountTrigger = "NSURLIsMountTriggerKey";
inline const URLResourceKey mayHaveExtendedAttributes = "NSURLMayHaveExtendedAttributesKey";
inline const URLResourceKey isSparse = "NSURLIsSparseKey";
inline const URLResourceKey volumeAvailableCapacityForImportantUsage =
    "NSURLVolumeAvailableCapacityForImportantUsageKey";
inline const URLResourceKey volumeAvailableCapacityForOpportunisticUsage =
    "NSURLVolumeAvailableCapacityForOpportunisticUsageKey";
inline const URLResourceKey volumeResourceCount = "NSURLVolumeResourceCountKey";
inline const URLResourceKey volumeSupportsVolumeSizes = "NSURLVolumeSupportsVolumeSizesKey";
inline const URLResourceKey volumeSupportsHardLinks = "NSURLVolumeSupportsHardLinksKey";
inline const URLResourceKey volumeMaximumFileSize = "NSURLVolumeMaximumFileSizeKey";
inline const URLResourceKey volumeIsRootFileSystem = "NSURLVolumeIsRootFileSystemKey";
inline const URLResourceKey volumeSupportsImmutableFiles = "NSURLVolumeSupportsImmutableFilesKey";
inline const URLResourceKey volumeSupportsCompression = "NSURLVolumeSupportsCompressionKey";
inline const URLResourceKey volumeTypeName = "NSURLVolumeTypeNameKey";
inline const URLResourceKey volumeMountFromLocation = "NSURLVolumeMountFromLocationKey";
}  // namespace URLResourceKeys

// A copy of a file's resource values: every field is absent unless its key was asked for and the
// system had a value. Writing a field changes only this copy. Built field by field with
// designated initialisers (the memberwise form), or filled by URLClient.resourceValues.
struct URLResourceValuesWrapper {
  // Values by key, beside the typed fields below. Nothing in this struct links the two, so
  // assigning a field leaves the map as it was. std::any_cast must name the exact stored type: a
  // stored std::int64_t cannot be taken out as an int. std::any also has no equality, which rules
  // out a defaulted operator== for this struct.
  std::map<URLResourceKey, std::any> allValues;
  // Designated initialisers must follow declaration order and need an aggregate. Moving a field,
  // or adding a constructor, can therefore stop callers from compiling: {.name = a, .fileSize = b}
  // works because name is declared first.
  std::optional<std::string> name;
  std::optional<std::string> localizedName;
  // For this and the other optional flags, "if (values.isDirectory)" tests presence, not the
  // answer: it is taken for a present false. Read the flag with value_or(false) or compare it with
  // true.
  std::optional<bool> isRegularFile;
  std::optional<bool> isDirectory;
  std::optional<bool> isSymbolicLink;
  std::optional<bool> isVolume;
  std::optional<bool> isPackage;
  // Neither this field nor the next has a key in URLResourceKeys, so the live value leaves both
  // absent.
  std::optional<bool> isApplication;
  std::optional<bool> applicationIsScriptable;
  std::optional<bool> isSystemImmutable;
  // Has no key above, unlike isSystemImmutable, so an absent value does not show that the file can
  // be changed.
  std::optional<bool> isUserImmutable;
  std::optional<bool> isHidden;
  std::optional<bool> hasHiddenExtension;
  // The tick length of the system clock depends on the standard library. Convert before comparing
  // with whole seconds: a time of 10.7 s does not equal 10 s.
  std::optional<Date> creationDate;
  std::optional<Date> contentAccessDate;
  std::optional<Date> contentModificationDate;
  std::optional<Date> attributeModificationDate;
  std::optional<std::int64_t> linkCount;
  std::optional<URL> parentDirectory;
  std::optional<URL> volume;
  std::optional<std::string> typeIdentifier;
  std::optional<std::string> localizedTypeDescription;
  std::optional<std::int64_t> labelNumber;
  std::optional<std::string> localizedLabel;
  // Two existing paths with equal identities lead to the same file: hard links share device and
  // inode, for example "2049:131" for both. Inode numbers can be reused after a deletion, so this
  // is no lasting id.
  std::optional<ResourceIdentity> fileResourceIdentifier;
  std::optional<ResourceIdentity> volumeIdentifier;
  // Unsigned, unlike the counts and sizes here: a value above 9223372036854775807 would not fit
  // their std::int64_t.
  std::optional<std::uint64_t> fileIdentifier;
  std::optional<std::int64_t> fileContentIdentifier;
  std::optional<std::int64_t> preferredIOBlockSize;
  // This and the next two flags hold for the moment they were read. Opening the file later can
  // still fail and must be handled.
  std::optional<bool> isReadable;
  std::optional<bool> isWritable;
  std::optional<bool> isExecutable;
  std::optional<FileSecurity> fileSecurity;
  std::optional<bool> isExcludedFromBackup;
  // A present but empty list says there are no tags, while an absent one says nothing about them.
  std::optional<std::vector<std::string>> tagNames;
  std::optional<std::string> path;
  std::optional<std::string> canonicalPath;
  std::optional<bool> isMountTrigger;
  std::optional<ResourceIdentity> generationIdentifier;
  std::optional<std::int64_t> documentIdentifier;
  std::optional<Date> addedToDirectoryDate;
  std::optional<std::map<std::string, std::any>> quarantineProperties;
  std::optional<bool> mayHaveExtendedAttributes;
  std::optional<bool> isPurgeable;
  std::optional<bool> isSparse;
  std::optional<bool> mayShareFileContent;
  std::optional<URLFileResourceType> fileResourceType;
  // 0 is a real answer, an empty directory, so check for presence before using the number.
  std::optional<std::int64_t> directoryEntryCount;
  std::optional<std::string> volumeLocalizedFormatDescription;
  std::optional<std::int64_t> volumeTotalCapacity;
  std::optional<std::int64_t> volumeAvailableCapacity;
  std::optional<std::int64_t> volumeAvailableCapacityForImportantUsage;
  std::optional<std::int64_t> volumeAvailableCapacityForOpportunisticUsage;
  std::optional<std::int64_t> volumeResourceCount;
  // Some of the volume fields have a key and others do not: volumeSupportsHardLinks can be filled
  // by the live value, volumeSupportsSymbolicLinks cannot. Do not read absent as unsupported.
  std::optional<bool> volumeSupportsPersistentIDs;
  std::optional<bool> volumeSupportsSymbolicLinks;
  std::optional<bool> volumeSupportsHardLinks;
  std::optional<bool> volumeSupportsJournaling;
  std::optional<bool> volumeIsJournaling;
  std::optional<bool> volumeSupportsSparseFiles;
  std::optional<bool> volumeSupportsZeroRuns;
  std::optional<bool> volumeSupportsCaseSensitiveNames;
  std::optional<bool> volumeSupportsCasePreservedNames;
  std::optional<bool> volumeSupportsRootDirectoryDates;
  std::optional<bool> volumeSupportsVolumeSizes;
  std::optional<bool> volumeSupportsRenaming;
  std::optional<bool> volumeSupportsAdvisoryFileLocking;
  std::optional<bool> volumeSupportsExtendedSecurity;
  std::optional<bool> volumeIsBrowsable;
  std::optional<std::int64_t> volumeMaximumFileSize;
  std::optional<bool> volumeIsEjectable;
  std::optional<bool> volumeIsRemovable;
  std::optional<bool> volumeIsInternal;
  std::optional<bool> volumeIsAutomounted;
  std::optional<bool> volumeIsLocal;
  std::optional<bool> volumeIsReadOnly;
  std::optional<Date> volumeCreationDate;
  std::optional<URL> volumeURLForRemounting;
  std::optional<std::string> volumeUUIDString;
  std::optional<std::string> volumeName;
  std::optional<std::string> volumeLocalizedName;
  std::optional<bool> volumeIsEncrypted;
  std::optional<bool> volumeIsRootFileSystem;
  std::optional<bool> volumeSupportsCompression;
  std::optional<bool> volumeSupportsFileCloning;
  std::optional<bool> volumeSupportsSwapRenaming;
  std::optional<bool> volumeSupportsExclusiveRenaming;
  std::optional<bool> volumeSupportsImmutableFiles;
  std::optional<bool> volumeSupportsAccessPermissions;
  std::optional<std::string> volumeTypeName;
  std::optional<std::int64_t> volumeSubtype;
  std::optional<std::string> volumeMountFromLocation;
  // No key above matches this field or the ones after it up to fileProtection, so the live value
  // leaves them all absent.
  std::optional<bool> isUbiquitousItem;
  std::optional<bool> ubiquitousItemHasUnresolvedConflicts;
  std::optional<bool> ubiquitousItemIsDownloading;
  std::optional<bool> ubiquitousItemIsUploaded;
  std::optional<bool> ubiquitousItemIsUploading;
  std::optional<URLUbiquitousItemDownloadingStatus> ubiquitousItemDownloadingStatus;
  std::optional<ResourceError> ubiquitousItemDownloadingError;
  std::optional<ResourceError> ubiquitousItemUploadingError;
  std::optional<bool> ubiquitousItemDownloadRequested;
  std::optional<std::string> ubiquitousItemContainerDisplayName;
  std::optional<bool> ubiquitousItemIsExcludedFromSync;
  std::optional<bool> ubiquitousItemIsShared;
  std::optional<URLUbiquitousSharedItemRole> ubiquitousSharedItemCurrentUserRole;
  std::optional<URLUbiquitousSharedItemPermissions> ubiquitousSharedItemCurrentUserPermissions;
  std::optional<PersonNameComponents> ubiquitousSharedItemOwnerNameComponents;
  std::optional<PersonNameComponents> ubiquitousSharedItemMostRecentEditorNameComponents;
  std::optional<URLFileProtection> fileProtection;
  // Size and allocated size can differ either way: a 1-byte file often occupies a 4096-byte block,
  // while a sparse file can occupy far less than its length.
  std::optional<std::int64_t> fileSize;
  std::optional<std::int64_t> fileAllocatedSize;
  std::optional<std::int64_t> totalFileSize;
  std::optional<std::int64_t> totalFileAllocatedSize;
  std::optional<bool> isAliasFile;
  // Carries the supertypes too, so it can answer conforms(); typeIdentifier is a bare string and
  // can only be compared.
  std::optional<UniformType> contentType;
};

}  // namespace QuorKit
