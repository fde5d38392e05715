#include "s3/client/build.h"

#include "ascii/ascii.h"
#include "ascii/ascii_case.h"
#include "aws/profile.h"
#include "aws/settings.h"
#include "codec/base64.h"
#include "codec/decode_limits.h"
#include "json/document.h"
#include "scalar/scalar.h"
#include "s3/azure.h"
#include "s3/azure/auth.h"
#include "s3/google/token.h"
#include "s3/encoding.h"
#include "s3/options_internal.h"
#include "uri/authority.h"
#include "uri/uri.h"

namespace tessmar::s3 {

namespace {

constexpr std::string_view kAwsDomain = "amazonaws.com";
constexpr std::string_view kAwsChinaDomain = "amazonaws.com.cn";
constexpr std::string_view kAwsAccelerateHost = "s3-accelerate.amazonaws.com";
constexpr std::string_view kAwsAccelerateDualStackHost = "s3-accelerate.dualstack.amazonaws.com";
constexpr std::string_view kGoogleHost = "storage.googleapis.com";
constexpr std::string_view kGoogleDomain = "googleapis.com";

bool under_domain(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

std::string_view trim_blank(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The PEM text curl reads trust roots from, rebuilt from DER certificates.
Status check_encryption(const std::optional<Encryption>& encryption, Provider provider) {
  if (!encryption) return ok_status();
  const std::string name(provider.display_name());
  if (encryption->kind == Encryption::Scope && provider.kind != Provider::AzureBlobStorage)
    return detail::invalid_input(name +
                                 ": an encryption scope is Azure's shape for a managed key; on this store name the "
                                 "key itself with Encryption::kms");
  if (encryption->kind == Encryption::Kms && encryption->dual_layer && provider.kind == Provider::GoogleCloudStorage)
    return detail::invalid_input(
        "Google Cloud Storage: dual-layer encryption is Amazon S3's; Google Cloud Storage encrypts a CMEK object once");
  if (encryption->kind == Encryption::Kms && provider.kind == Provider::AzureBlobStorage)
    return detail::invalid_input(
        "Azure Blob Storage: a managed encryption key on Azure is configured as an account encryption scope; name "
        "one with Encryption::scope");
  return ok_status();
}

// Keys written into the location's user information: "id:secret@".
std::optional<AwsKeys> location_keys(std::string_view authority) {
  const std::size_t at = authority.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view user = authority.substr(0, at);
  const std::size_t colon = user.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == user.size()) return std::nullopt;
  auto decode = [](std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%') {
        out += text[i];
        continue;
      }
      const int hi = i + 2 < text.size() ? ascii::hex_value(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? ascii::hex_value(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::string(text);  // taken as written
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    return out;
  };
  return AwsKeys{decode(user.substr(0, colon)), decode(user.substr(colon + 1)), std::nullopt};
}

StaticText label_of(Provider provider) {
  switch (provider.kind) {
    case Provider::AmazonS3: return "s3";
    case Provider::GoogleCloudStorage: return "gs";
    default: return "az";
  }
}

// A key of the "s3" entry of the active profile's services section.
std::optional<std::string> s3_service_setting(const aws::Session& session, std::string_view key) {
  if (auto active = aws::profile::active_section(session)) return aws::profile::service_setting(*active, "s3", key);
  return std::nullopt;
}

std::string aws_default_host(const aws::Session& session, std::string_view region) {
  const bool fips = aws::use_fips_endpoint(session);
  bool dualstack = aws::use_dualstack_endpoint(session);
  if (!dualstack) {
    const auto own = s3_service_setting(session, "use_dualstack_endpoint");
    dualstack = own && aws::read_flag(*own);
  }
  if (const auto accelerate = s3_service_setting(session, "use_accelerate_endpoint"); accelerate && aws::read_flag(*accelerate)) {
    return dualstack ? std::string(kAwsAccelerateDualStackHost) : std::string(kAwsAccelerateHost);
  }
  std::string host = fips ? "s3-fips" : "s3";
  if (dualstack) host += ".dualstack";
  host += ".";
  host += region;
  host += ".";
  host += region.starts_with("cn-") ? kAwsChinaDomain : kAwsDomain;
  return host;
}

}  // namespace

bool provider_service_host(Provider provider, std::string_view host) {
  switch (provider.kind) {
    case Provider::AmazonS3: return under_domain(host, kAwsDomain) || under_domain(host, kAwsChinaDomain);
    case Provider::GoogleCloudStorage: return under_domain(host, kGoogleDomain);
    default: return under_domain(host, azure::kPublicEndpointSuffix);
  }
}

namespace {

Result<google::GoogleCredentials> google_document(std::string_view text) {
  auto decoded = json::decode_with_limits(text, codec::DecodeLimits{});
  if (!decoded.ok()) return detail::invalid_input("expected a Google credentials document: " + decoded.error().display());
  return google::parse_credentials(*decoded);
}

// The Google token source of options that name neither anonymous access
// nor a fixed token: a credentials document (inline, a file, the
// application-default one), else the metadata server.
Result<google::GoogleTokenSource> google_source(const StoreOptions& options) {
  const GoogleOptions& own = options.google;
  std::optional<google::GoogleCredentials> credentials;
  if (own.credentials_json) {
    TM_ASSIGN_OR_RETURN(credentials, google_document(*own.credentials_json));
  } else if (own.credentials_file) {
    TM_ASSIGN_OR_RETURN(const std::string text, google::read_credentials_file(*own.credentials_file));
    TM_ASSIGN_OR_RETURN(credentials, google_document(text));
  } else if (options.read_environment) {
    TM_ASSIGN_OR_RETURN(const std::optional<std::string> text, google::application_default_credentials());
    if (text) {
      TM_ASSIGN_OR_RETURN(credentials, google_document(*text));
    }
  }
  if (credentials) {
    if (own.impersonate_service_account) {
      credentials = google::impersonate(std::move(*credentials), *own.impersonate_service_account);
    }
    return google::GoogleTokenSource{google::GoogleTokenSource::Document{
        std::make_shared<const google::GoogleCredentials>(std::move(*credentials)),
        own.scopes.value_or(std::string(google::kFullControlScope))}};
  }
  std::optional<std::string> host = own.metadata_host;
  if (!host && options.read_environment) host = aws::env_lookup(std::nullopt, "GCE_METADATA_HOST");
  if (!host && options.read_environment) host = aws::env_lookup(std::nullopt, "GCE_METADATA_ROOT");
  return google::GoogleTokenSource{
      google::GoogleTokenSource::MetadataServer{host.value_or(std::string(google::kDefaultMetadataHost))}};
}

LeasedToken leased(std::shared_ptr<auth::Lease<auth::BearerToken>> lease,
                   std::function<Result<auth::BearerToken>(auth::Instant)> fetch) {
  return LeasedToken{std::move(lease), std::move(fetch)};
}

}  // namespace

Result<BuiltClient> build_store_client(const Uri& location, StoreOptions options, bool location_untrusted) {
  // 1. Provider.
  const UriScheme& scheme = location.scheme();
  Provider provider{Provider::AmazonS3};
  if (scheme.is_s3()) {
    provider.kind = Provider::AmazonS3;
  } else if (scheme.is_google()) {
    provider.kind = Provider::GoogleCloudStorage;
  } else if (scheme.is_azure()) {
    provider.kind = Provider::AzureBlobStorage;
  } else {
    return detail::invalid_input("expected a location on an object store, got the scheme " +
                                 std::string(scheme.name()));
  }
  const bool is_aws = provider.kind == Provider::AmazonS3;

  // 2. The environment's options under the given ones.
  if (options.read_environment) {
    TM_ASSIGN_OR_RETURN(StoreOptions environment, StoreOptions::environment_options(options));
    options = StoreOptions::merge_environment(std::move(options), std::move(environment));
  }
  // 3. Encryption shape.
  TM_TRY(check_encryption(options.encryption, provider));

  // 4. Session: derived copies never change the caller's.
  aws::SessionRef session = options.session ? options.session : aws::Session::make_default();
  const auto derive = [&](auto change) {
    aws::SessionSettings settings = session->settings();
    change(settings);
    session = session->with_fresh_lease(std::move(settings));
  };
  if (!options.read_environment && session->settings().read_environment)
    derive([](aws::SessionSettings& s) { s.read_environment = false; });
  const std::optional<StoreAuthority> authority = StoreAuthority::parse(location);
  std::optional<AwsKeys> keys_of_location;
  if (!location_untrusted && !options.anonymous && !options.credentials)
    keys_of_location = location_keys(location.authority());
  if (is_aws) {
    if (options.region && !session->settings().region) {
      const std::string_view region = trim_blank(*options.region);
      derive([&](aws::SessionSettings& s) {
        s.region = region.empty() ? std::nullopt : std::optional<std::string>(std::string(region));
      });
    }
    if (options.anonymous) {
      derive([](aws::SessionSettings& s) {
        s.credentials.reset();
        s.anonymous = true;
      });
    } else if (options.credentials) {
      derive([&](aws::SessionSettings& s) { s.credentials = options.credentials->to_session_credentials(); });
    } else if (keys_of_location) {
      derive([&](aws::SessionSettings& s) {
        s.credentials = aws::AwsCredentialSet::create(keys_of_location->access_key_id,
                                                      keys_of_location->secret_access_key);
      });
    }
  }

  // 5. Certificate bundle.
  TM_ASSIGN_OR_RETURN(std::optional<std::vector<std::string>> bundle, aws::load_ca_bundle(*session));

  // 6. Payload signing from the profile when the options leave it open.
  if (options.s3_request.payload_signing == 2) {
    if (auto signing = s3_service_setting(*session, "payload_signing_enabled")) {
      options.s3_request.payload_signing = aws::read_flag(*signing) ? 1 : 0;
    }
  }

  // 7. Retry limit.
  if (options.max_attempts == 3)
    if (auto attempts = aws::max_attempts(*session)) options.max_attempts = *attempts;

  // 8. Region.
  std::string region = "us-east-1";
  if (options.region && !trim_blank(*options.region).empty()) {
    region = std::string(trim_blank(*options.region));
  } else if (authority && authority->region) {
    region = std::string(*authority->region);
  } else if (auto own = session->region()) {
    region = *own;
  }

  // 9. Endpoint text, and whether the producer of that text is trusted.
  std::optional<std::string> endpoint_text;
  bool endpoint_trusted = true;
  std::optional<std::string> trusted_configured;  // the configured endpoint, from trusted sources
  if (is_aws) {
    trusted_configured = aws::endpoint_url(*session, "s3");
  } else if (options.read_environment) {
    const std::string_view google_vars[] = {"STORAGE_EMULATOR_HOST", "GOOGLE_CLOUD_STORAGE_EMULATOR_HOST",
                                            "STORAGE_API_ENDPOINT"};
    const std::string_view azure_vars[] = {"AZURE_STORAGE_BLOB_ENDPOINT", "AZURE_STORAGE_ENDPOINT"};
    if (provider.kind == Provider::GoogleCloudStorage) {
      for (std::string_view name : google_vars)
        if (!trusted_configured) trusted_configured = aws::env_lookup(std::nullopt, name);
    } else {
      for (std::string_view name : azure_vars)
        if (!trusted_configured) trusted_configured = aws::env_lookup(std::nullopt, name);
      if (!trusted_configured)
        if (auto text = aws::env_lookup(std::nullopt, "AZURE_STORAGE_CONNECTION_STRING"))
          trusted_configured = azure::parse_connection_string(AzureOptions{}, *text).blob_endpoint;
    }
  }
  if (options.endpoint) {
    endpoint_text = options.endpoint;
    endpoint_trusted = !options.endpoint_untrusted;
  } else if (authority && authority->store_endpoint) {
    endpoint_text = std::string(*authority->store_endpoint);
    endpoint_trusted = !location_untrusted;
  } else if (trusted_configured) {
    endpoint_text = trusted_configured;
  } else if (provider.kind == Provider::AzureBlobStorage && options.azure.blob_endpoint) {
    // A Google client never takes Azure's endpoint: its tokens would go to that host.
    endpoint_text = options.azure.blob_endpoint;
    endpoint_trusted = !options.azure.blob_endpoint_untrusted;
  }

  // 10. Azure account.
  std::optional<std::string> account;
  if (provider.kind == Provider::AzureBlobStorage) {
    if (options.azure.account) {
      account = options.azure.account;
    } else if (authority && authority->account) {
      account = std::string(*authority->account);
    } else if (options.credentials) {
      account = options.credentials->access_key_id;
    }
  }

  // 11, 12. The endpoint.
  StoreEndpoint endpoint;
  if (endpoint_text) {
    TM_ASSIGN_OR_RETURN(endpoint, parse_endpoint(*endpoint_text));
  } else if (provider.kind == Provider::GoogleCloudStorage) {
    endpoint.host = std::string(kGoogleHost);
  } else if (provider.kind == Provider::AzureBlobStorage) {
    if (!account)
      return detail::invalid_input(
          "expected an Azure storage account: name one in the location, in the options, or in "
          "AZURE_STORAGE_ACCOUNT_NAME");
    endpoint.host = ascii::lower(*account) + (options.azure.use_data_lake ? ".dfs." : ".blob.") +
                    std::string(azure::kPublicEndpointSuffix);
  } else {
    endpoint.host = aws_default_host(*session, region);
  }
  endpoint.account = account;
  // A path in the endpoint may only name the Azure account the requests put
  // into their paths anyway; any other would be dropped from every request.
  if (!endpoint.path.empty()) {
    const bool names_account = provider.kind == Provider::AzureBlobStorage && account &&
                               endpoint.path == "/" + *account && account_in_path(endpoint.host, *account);
    if (!names_account)
      return detail::invalid_input("expected an endpoint without a path, got " + *endpoint_text);
    endpoint.path.clear();
  }

  // The trust rule: an endpoint from outside text gets no credentials unless
  // the trusted configuration names the same scheme, host and port, or it is
  // one of the provider's own hosts.
  bool sends_credentials = true;
  if (!endpoint_trusted && !provider_service_host(provider, endpoint.host)) {
    sends_credentials = false;
    if (trusted_configured) {
      auto configured = parse_endpoint(*trusted_configured);
      sends_credentials = configured.ok() && configured->scheme == endpoint.scheme &&
                          configured->host == endpoint.host && configured->port == endpoint.port;
    }
  }

  // 13. Addressing style.
  if (is_aws) {
    bool path_style = default_s3_path_style(endpoint.host, authority && authority->bucket ? *authority->bucket : "");
    if (options.path_style != 2) {
      path_style = options.path_style == 1;
    } else if (auto forced = aws::session_env(*session, "AWS_S3_FORCE_PATH_STYLE")) {
      path_style = aws::read_flag(*forced);
    } else if (auto style = s3_service_setting(*session, "addressing_style")) {
      if (ascii::equal_ignore_case(*style, "path")) path_style = true;
      if (ascii::equal_ignore_case(*style, "virtual")) path_style = false;
    }
    endpoint.path_style = path_style;
  } else {
    endpoint.path_style = options.path_style == 2 ? true : options.path_style == 1;
  }
  endpoint.account_in_path = provider.kind == Provider::AzureBlobStorage && account &&
                             account_in_path(endpoint.host, *account);

  // 14. HTTP agent: the shared one for default settings.
  std::shared_ptr<http::Agent> agent;
  const http::AgentSettings defaults;
  if (options.request_timeout == defaults.request_timeout && options.connect_timeout == defaults.connect_timeout &&
      !options.proxy && !bundle) {
    agent = http::shared_agent();
  } else {
    http::AgentSettings settings;
    settings.request_timeout = options.request_timeout;
    settings.connect_timeout = options.connect_timeout;
    settings.proxy = options.proxy;
    if (bundle) settings.ca_bundle = aws::pem_bundle(*bundle);
    agent = http::Agent::build(settings);
  }

  // 15, 16. The credential. Token sources run on the requesting thread
  // when their lease renews; a credentials document is read here, so a bad
  // one fails construction.
  StoreCredential credential = Anonymous{};
  if (sends_credentials) {
    if (is_aws) {
      credential = AwsSessionKeys{session};
    } else if (provider.kind == Provider::GoogleCloudStorage) {
      if (options.anonymous) {
        credential = Anonymous{};
      } else if (options.google.access_token) {
        credential = BearerToken{*options.google.access_token};
      } else {
        TM_ASSIGN_OR_RETURN(google::GoogleTokenSource source, google_source(options));
        credential = leased(std::make_shared<auth::Lease<auth::BearerToken>>(auth::kGoogleLeaseTiming),
                            [source = std::move(source), agent](auth::Instant now) {
                              return google::fetch_token(source, *agent, now);
                            });
      }
    } else {
      TM_ASSIGN_OR_RETURN(azure::AzureCredential chosen,
                          azure::select_credential(options.azure, account, options.credentials, options.anonymous));
      switch (chosen.kind) {
        case azure::AzureCredential::BearerToken: credential = BearerToken{chosen.token}; break;
        case azure::AzureCredential::SharedKey: credential = AzureSharedKey{chosen.account, chosen.key}; break;
        case azure::AzureCredential::Sas: credential = SasToken{chosen.token}; break;
        case azure::AzureCredential::ClientSecret:
        case azure::AzureCredential::FederatedToken:
        case azure::AzureCredential::ManagedIdentity:
          credential = leased(chosen.lease, [chosen, agent](auth::Instant now) {
            return azure::fetch_token(chosen, *agent, now);
          });
          break;
        default: credential = Anonymous{};
      }
    }
  }

  // 17. Assemble.
  auto target = std::make_shared<TargetPreparer>(std::move(endpoint), std::move(credential),
                                                 options.s3_request.payload_signing);
  ClientCore core;
  core.label = label_of(provider);
  core.scheme = std::string(scheme.name());
  core.agent = std::move(agent);
  core.max_attempts = options.max_attempts;
  core.region = std::move(region);
  core.json_errors = provider.kind == Provider::GoogleCloudStorage;
  if (is_aws && options.s3_request.requester_pays) core.common_headers.emplace_back("x-amz-request-payer", "requester");
  if (provider.kind == Provider::GoogleCloudStorage) {
    if (options.google.user_project) core.common_query.emplace_back("userProject", *options.google.user_project);
    if (options.google.quota_project) core.common_query.emplace_back("quotaUser", *options.google.quota_project);
    if (options.google.predefined_acl) core.common_query.emplace_back("predefinedAcl", *options.google.predefined_acl);
  }
  if (provider.kind == Provider::AzureBlobStorage)
    core.common_headers.emplace_back("x-ms-version", options.azure.api_version.value_or("2025-05-05"));
  for (const auto& [name, value] : options.headers)
    core.metadata_headers.emplace_back(metadata_header_name(provider, name), value);
  core.seed = client_seed();
  ObjectSettings& objects = core.objects;
  objects.provider = provider;
  objects.multipart_part_size = options.multipart_part_size;
  objects.multipart_threshold = options.multipart_threshold;
  objects.list_page_size = options.list_page_size;
  objects.allow_bucket_creation = options.allow_bucket_creation;
  objects.allow_bucket_deletion = options.allow_bucket_deletion;
  objects.s3_storage_class = options.s3_request.storage_class;
  objects.checksum_algorithm = options.s3_request.checksum_algorithm;
  objects.requester_pays = is_aws && options.s3_request.requester_pays;
  objects.google_storage_class = options.google.storage_class;
  objects.google_project = options.google.project;
  objects.blob_type = options.azure.blob_type;
  objects.access_tier = options.azure.access_tier;
  objects.api_version = options.azure.api_version.value_or("2025-05-05");
  objects.encryption = options.encryption;
  objects.endpoint_scheme = target->endpoint().scheme;
  objects.endpoint_host = target->endpoint().host;
  objects.endpoint_port = target->endpoint().port;
  objects.account = target->endpoint().account;
  objects.account_in_path = target->endpoint().account_in_path;
  objects.sub_authorize = [target](std::string_view method, std::string_view path, const http::HeaderList& headers,
                                   auth::Instant now) { return target->authorize_part(method, path, headers, now); };
  core.prepare = [target](const StoreRequest& r, std::string_view region, auth::Instant now) {
    return target->prepare(r, region, now);
  };
  core.refresh_needed = [target](const StoreAnswer& answer) -> Result<bool> {
    return target->refresh_on_rejection(answer);
  };
  return BuiltClient{std::make_shared<StoreClient>(std::move(core)), std::move(target), provider, sends_credentials};
}

}  // namespace tessmar::s3
