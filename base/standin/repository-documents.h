// Stand-in for the alias and catalog documents, until they exist: both are
// always "skipped" (complete, nothing loaded), so a repository learns its
// remote id from "remote.id"/"remoteId" and its remote metafile from
// "remote.metafile". A configured alias or catalog address is logged as
// not served.
#pragma once

struct RepositoryDocuments {
  bool alias_done = false;
  bool catalog_done = false;
};

inline void RepositoryDocuments_Reset(RepositoryDocuments* documents) { *documents = RepositoryDocuments{}; }
inline bool RepositoryDocuments_AliasIsOk(const RepositoryDocuments* documents) { return documents->alias_done; }
inline bool RepositoryDocuments_CatalogIsOk(const RepositoryDocuments* documents) { return documents->catalog_done; }
inline bool RepositoryDocuments_IsAlive(const RepositoryDocuments*) { return false; }
inline void RepositoryDocuments_SkipAlias(RepositoryDocuments* documents) { documents->alias_done = true; }
inline void RepositoryDocuments_SkipCatalog(RepositoryDocuments* documents) { documents->catalog_done = true; }
// Whether the catalog was loaded (not skipped): never here.
inline bool RepositoryDocuments_CatalogLoaded(const RepositoryDocuments*) { return false; }
// The loaded catalog's "id", "metafile" and "config", or null.
inline const char* RepositoryDocuments_CatalogId(const RepositoryDocuments*) { return nullptr; }
inline const char* RepositoryDocuments_CatalogMetaFile(const RepositoryDocuments*) { return nullptr; }
inline void* RepositoryDocuments_CatalogConfig(const RepositoryDocuments*) { return nullptr; }
inline const char* RepositoryDocuments_AliasValue(const RepositoryDocuments*) { return nullptr; }
