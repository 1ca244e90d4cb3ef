import { useMemo, useState } from "react";
import { invoke } from "../shell/bridge";

export interface Tag {
  id: number;
  name: string;
  color: string;
  organization_id?: string | null;
  created_at?: string;
  updated_at?: string;
}

export interface TagsApi {
  loading: boolean;
  error: string | null;
  getTags(): Promise<Tag[]>;
  createTag(tag: { name: string; color?: string }): Promise<Tag>;
  deleteTag(tagId: number): Promise<boolean>;
}

function failureMessage(error: unknown): string | null {
  if (error !== null && typeof error === "object" && "message" in error) {
    const message = (error as { message: unknown }).message;
    return typeof message === "string" ? message : null;
  }
  return null;
}

// The page's tag data: list, create and delete the organization's tags.
export function useTags(): TagsApi {
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const operations = useMemo(() => {
    async function run<T>(cmd: string, args: Record<string, unknown>, failureText: string, fallback?: () => T): Promise<T> {
      setLoading(true);
      setError(null);
      try {
        return await invoke<T>(cmd, args);
      } catch (e) {
        setError(failureMessage(e));
        console.error(failureText, e);
        if (fallback) return fallback();
        throw e;
      } finally {
        setLoading(false);
      }
    }
    return {
      getTags: () => run<Tag[]>("get_organization_tags", {}, "Error fetching tags:", () => []),
      createTag: ({ name, color }: { name: string; color?: string }) =>
        run<Tag>("create_tag", color === undefined ? { name } : { name, color }, "Error creating tag:"),
      deleteTag: (tagId: number) => run<boolean>("delete_tag", { tagId }, "Error deleting tag:"),
    };
  }, []);

  return { loading, error, ...operations };
}
