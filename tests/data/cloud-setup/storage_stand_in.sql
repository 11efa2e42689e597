-- A stand-in for the parts of a Supabase project's database that docs/cloud-setup.sql touches:
-- the API roles, the storage tables with row-level security, and the listing functions with
-- the grants a project gives them. Not the real schema; only its shape where it matters.

-- Roles belong to the whole cluster; each test database loads this file again.
do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'anon') then
    create role anon nologin;
    create role authenticated nologin;
    create role service_role nologin bypassrls;
  end if;
end
$$;

create schema storage;
grant usage on schema storage to anon, authenticated, service_role;

create table storage.buckets (
  id text primary key,
  name text not null unique,
  owner uuid,
  public boolean default false,
  file_size_limit bigint,
  allowed_mime_types text[],
  created_at timestamptz default now(),
  updated_at timestamptz default now()
);

create table storage.objects (
  id uuid primary key default gen_random_uuid(),
  bucket_id text references storage.buckets (id),
  name text not null,
  owner uuid,
  metadata jsonb,
  created_at timestamptz default now(),
  updated_at timestamptz default now(),
  unique (bucket_id, name)
);

alter table storage.buckets enable row level security;
alter table storage.objects enable row level security;
grant all on storage.buckets, storage.objects to anon, authenticated, service_role;

create function storage.search(prefix text, bucketname text, limits int default 100, levels int default 1,
                               offsets int default 0)
  returns table (name text) language sql stable
  as $$ select o.name from storage.objects o where o.bucket_id = bucketname and o.name like prefix || '%' $$;

create function storage.search_v2(prefix text, bucket_name text, limits int default 100, levels int default 1,
                                  start_after text default '')
  returns table (key text) language sql stable
  as $$ select o.name from storage.objects o where o.bucket_id = bucket_name and o.name like prefix || '%' $$;

create function storage.search_by_timestamp(p_prefix text, p_bucket_id text, p_limit int, p_level int,
                                            p_start_after text, p_sort_order text, p_sort_column text,
                                            p_sort_column_after text)
  returns table (key text) language sql stable
  as $$ select o.name from storage.objects o where o.bucket_id = p_bucket_id $$;

create function storage.list_objects_with_delimiter(bucket_id text, prefix_param text, delimiter_param text,
                                                    max_keys int default 100, start_after text default '',
                                                    next_token text default '')
  returns table (name text) language sql stable
  as $$ select o.name from storage.objects o where o.bucket_id = $1 $$;

create function storage.list_multipart_uploads_with_delimiter(bucket_id text, prefix_param text,
                                                              delimiter_param text, max_keys int default 100,
                                                              next_key_token text default '',
                                                              next_upload_token text default '')
  returns table (key text) language sql stable
  as $$ select o.name from storage.objects o where o.bucket_id = $1 $$;

grant execute on all functions in schema storage to anon, authenticated, service_role;
